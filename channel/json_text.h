#pragma once
// Compact JSON text of a value, byte for byte as the browser is sent it:
// no spaces, object members in ascending key order, a final line feed.
// Strings pass UTF-8 through unescaped; '"' and '\\' and the control bytes
// 0x00-0x1F are escaped (\b \f \n \r \t, otherwise \u00XX in upper case).
// Bytes that are not valid UTF-8 are written as U+FFFD, because the browser
// drops the whole connection on a frame that is not valid UTF-8.

#include <string>

#include <json/value.h>

std::string compactJsonText(const Json::Value& value);

// Appends the compact text of `value` to `out`, without the final line feed.
void appendJsonValue(std::string& out, const Json::Value& value);

// Appends `text` as a quoted JSON string (no line feed).
void appendJsonString(std::string& out, const std::string& text);
void appendJsonString(std::string& out, const char* begin, const char* end);
