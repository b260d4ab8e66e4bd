#pragma once
// The argument conversions every handler and the dispatcher use. A value that
// does not convert throws ConversionError, whose what() is the reason text the
// log records (for example "Type is not convertible to string").

#include <cstdint>
#include <stdexcept>
#include <string>

#include <json/value.h>

struct ConversionError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A string unchanged, null as "", true and false as "true" and "false".
std::string toText(const Json::Value& value);

// null 0, booleans 1 and 0, integers 0 to 4294967295, reals in that range
// truncated toward zero.
std::uint32_t toUnsigned(const Json::Value& value);

// null 0, booleans 1 and 0, integers and reals (truncated) within int32.
std::int32_t toSigned(const Json::Value& value);
