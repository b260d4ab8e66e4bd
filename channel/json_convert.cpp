#include "channel/json_convert.h"

#include <cmath>
#include <limits>

// The failure texts are those of the JSON layer the protocol was first built
// on, where integers were 32 bits wide and any larger literal was a real; an
// integer beyond 32 bits therefore fails with the text for reals.

namespace {
constexpr double kMaxUnsigned = std::numeric_limits<std::uint32_t>::max();
constexpr double kMinSigned = std::numeric_limits<std::int32_t>::min();
constexpr double kMaxSigned = std::numeric_limits<std::int32_t>::max();
}  // namespace

std::string toText(const Json::Value& value) {
  switch (value.type()) {
    case Json::nullValue: return std::string();
    case Json::booleanValue: return value.asBool() ? "true" : "false";
    case Json::stringValue: {
      const char* begin = nullptr;
      const char* end = nullptr;
      value.getString(&begin, &end);
      return std::string(begin, end);
    }
    default: throw ConversionError("Type is not convertible to string");
  }
}

std::uint32_t toUnsigned(const Json::Value& value) {
  switch (value.type()) {
    case Json::nullValue: return 0;
    case Json::booleanValue: return value.asBool() ? 1 : 0;
    case Json::intValue: {
      const Json::Int64 number = value.asInt64();
      if (number < 0) throw ConversionError("Negative integer can not be converted to unsigned integer");
      if (number > static_cast<Json::Int64>(kMaxUnsigned)) throw ConversionError("Real out of unsigned integer range");
      return static_cast<std::uint32_t>(number);
    }
    case Json::uintValue: {
      const Json::UInt64 number = value.asUInt64();
      if (number > static_cast<Json::UInt64>(kMaxUnsigned)) throw ConversionError("Real out of unsigned integer range");
      return static_cast<std::uint32_t>(number);
    }
    case Json::realValue: {
      const double number = value.asDouble();
      if (!(number >= 0 && number <= kMaxUnsigned)) throw ConversionError("Real out of unsigned integer range");
      return static_cast<std::uint32_t>(number);
    }
    default: throw ConversionError("Type is not convertible to uint");
  }
}

std::int32_t toSigned(const Json::Value& value) {
  switch (value.type()) {
    case Json::nullValue: return 0;
    case Json::booleanValue: return value.asBool() ? 1 : 0;
    case Json::intValue:
    case Json::uintValue: {
      if (value.isInt()) return value.asInt();
      // Non-negative integers that fit 32 unsigned bits were integers then.
      if (value.isUInt()) throw ConversionError("integer out of signed integer range");
      throw ConversionError("Real out of signed integer range");
    }
    case Json::realValue: {
      const double number = value.asDouble();
      if (!(number >= kMinSigned && number <= kMaxSigned)) throw ConversionError("Real out of signed integer range");
      return static_cast<std::int32_t>(std::trunc(number));
    }
    default: throw ConversionError("Type is not convertible to int");
  }
}
