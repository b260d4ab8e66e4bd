#include "host/json_text.h"

#include <iterator>

#include <json/writer.h>
#include <utf8.h>

namespace {

void appendEscaped(std::string& out, const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  for (const char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out += kHex[byte >> 4];
          out += kHex[byte & 0xF];
        } else {
          out += c;
        }
    }
  }
}

void appendValue(std::string& out, const Json::Value& value);

void appendArray(std::string& out, const Json::Value& value) {
  out += '[';
  for (Json::ArrayIndex i = 0; i < value.size(); ++i) {
    if (i > 0) out += ',';
    appendValue(out, value[i]);
  }
  out += ']';
}

void appendObject(std::string& out, const Json::Value& value) {
  out += '{';
  bool first = true;
  // getMemberNames comes from jsoncpp's ordered map: ascending byte order.
  for (const std::string& name : value.getMemberNames()) {
    if (!first) out += ',';
    first = false;
    appendJsonString(out, name);
    out += ':';
    appendValue(out, value[name]);
  }
  out += '}';
}

void appendValue(std::string& out, const Json::Value& value) {
  switch (value.type()) {
    case Json::nullValue: out += "null"; break;
    case Json::intValue: out += Json::valueToString(value.asLargestInt()); break;
    case Json::uintValue: out += Json::valueToString(value.asLargestUInt()); break;
    case Json::realValue: out += Json::valueToString(value.asDouble()); break;
    case Json::booleanValue: out += value.asBool() ? "true" : "false"; break;
    case Json::stringValue: {
      const char* begin = nullptr;
      const char* end = nullptr;
      value.getString(&begin, &end);
      appendJsonString(out, std::string(begin, end));
      break;
    }
    case Json::arrayValue: appendArray(out, value); break;
    case Json::objectValue: appendObject(out, value); break;
  }
}

}  // namespace

void appendJsonString(std::string& out, const std::string& text) {
  out += '"';
  if (utf8::is_valid(text.begin(), text.end())) {
    appendEscaped(out, text);
  } else {
    std::string repaired;
    utf8::replace_invalid(text.begin(), text.end(), std::back_inserter(repaired));
    appendEscaped(out, repaired);
  }
  out += '"';
}

std::string compactJsonText(const Json::Value& value) {
  std::string out;
  appendValue(out, value);
  out += '\n';
  return out;
}
