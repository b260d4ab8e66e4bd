#include "channel/json_text.h"

#include <iterator>

#include <json/writer.h>
#include <utf8.h>

namespace {

// Bytes that need no escape are appended in runs, not one by one: event
// payloads are long base64 texts.
void appendEscaped(std::string& out, const char* begin, const char* end) {
  static const char kHex[] = "0123456789ABCDEF";
  const char* run = begin;
  for (const char* at = begin; at != end; ++at) {
    const unsigned char byte = static_cast<unsigned char>(*at);
    if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
    out.append(run, at);
    run = at + 1;
    switch (byte) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += kHex[byte >> 4];
        out += kHex[byte & 0xF];
    }
  }
  out.append(run, end);
}

// Most text (ids, command results, device names) is ASCII without control
// characters, quotes or backslashes: valid UTF-8 that needs no escape, taken
// as it is in one pass instead of a check and an escaping pass.
bool isPlainAscii(const char* begin, const char* end) {
  for (const char* at = begin; at != end; ++at) {
    const unsigned char byte = static_cast<unsigned char>(*at);
    if (byte < 0x20 || byte >= 0x80 || byte == '"' || byte == '\\') return false;
  }
  return true;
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
      appendJsonString(out, begin, end);
      break;
    }
    case Json::arrayValue: appendArray(out, value); break;
    case Json::objectValue: appendObject(out, value); break;
  }
}

}  // namespace

void appendJsonString(std::string& out, const std::string& text) {
  appendJsonString(out, text.data(), text.data() + text.size());
}

void appendJsonString(std::string& out, const char* begin, const char* end) {
  out += '"';
  if (isPlainAscii(begin, end)) {
    out.append(begin, end);
  } else if (utf8::is_valid(begin, end)) {
    appendEscaped(out, begin, end);
  } else {
    std::string repaired;
    utf8::replace_invalid(begin, end, std::back_inserter(repaired));
    appendEscaped(out, repaired.data(), repaired.data() + repaired.size());
  }
  out += '"';
}

void appendJsonValue(std::string& out, const Json::Value& value) { appendValue(out, value); }

std::string compactJsonText(const Json::Value& value) {
  std::string out;
  appendValue(out, value);
  out += '\n';
  return out;
}
