#include "channel/plain_json.h"

#include <cstring>
#include <utility>

namespace {

// Deeper values are left to the general parser, which has its own limit.
constexpr int kMaxDepth = 64;
// 18 digits cannot overflow the 64-bit integer the general parser uses.
constexpr std::ptrdiff_t kMaxDigits = 18;

class PlainJsonReader {
 public:
  PlainJsonReader(const char* begin, const char* end) : at_(begin), end_(end) {}

  bool readValue(Json::Value& value, int depth) {
    skipSpaces();
    if (at_ == end_ || depth > kMaxDepth) return false;
    switch (*at_) {
      case '[': return readArray(value, depth);
      case '{': return readObject(value, depth);
      case '"': return readString(value);
      case 't': return readWord("true", Json::Value(true), value);
      case 'f': return readWord("false", Json::Value(false), value);
      case 'n': return readWord("null", Json::Value(), value);
      default: return readInteger(value);
    }
  }

  // [ "id" , call ]: the call read at the depth it has inside the array.
  bool readRequest(std::string& id, Json::Value& call) {
    const char* idBytes = nullptr;
    std::size_t idLength = 0;
    if (!take('[')) return false;
    skipSpaces();
    if (at_ == end_ || *at_ != '"' || !readStringBytes(idBytes, idLength) || !take(',')) return false;
    Json::Value value;
    if (!readValue(value, 1) || !take(']')) return false;
    id.assign(idBytes, idLength);
    call.swapPayload(value);
    return true;
  }

 private:
  // The general parser's white space: nothing else is skipped.
  void skipSpaces() {
    while (at_ != end_ && (*at_ == ' ' || *at_ == '\t' || *at_ == '\r' || *at_ == '\n')) ++at_;
  }

  bool take(char c) {
    skipSpaces();
    if (at_ == end_ || *at_ != c) return false;
    ++at_;
    return true;
  }

  // Values are read straight into their place in the array or object. An
  // element is appended, not indexed: jsoncpp's index operator looks the
  // index up and copies a null value in, which costs more than reading it.
  bool readArray(Json::Value& value, int depth) {
    ++at_;
    store(Json::Value(Json::arrayValue), value);
    if (take(']')) return true;
    for (;;) {
      if (!readValue(value.append(Json::Value()), depth + 1)) return false;
      if (take(']')) return true;
      if (!take(',')) return false;
    }
  }

  bool readObject(Json::Value& value, int depth) {
    ++at_;
    store(Json::Value(Json::objectValue), value);
    if (take('}')) return true;
    for (;;) {
      skipSpaces();
      const char* name = nullptr;
      std::size_t length = 0;
      if (at_ == end_ || *at_ != '"' || !readStringBytes(name, length) || !take(':')) return false;
      // A repeated name keeps the last value, as with the general parser.
      if (!readValue(value[std::string(name, length)], depth + 1)) return false;
      if (take('}')) return true;
      if (!take(',')) return false;
    }
  }

  bool readString(Json::Value& value) {
    const char* bytes = nullptr;
    std::size_t length = 0;
    if (!readStringBytes(bytes, length)) return false;
    return store(Json::Value(bytes, bytes + length), value);
  }

  // The bytes between the quotes, taken as they are (the general parser
  // takes every byte but a backslash literally too).
  bool readStringBytes(const char*& bytes, std::size_t& length) {
    const char* start = at_ + 1;
    const char* quote = static_cast<const char*>(std::memchr(start, '"', static_cast<std::size_t>(end_ - start)));
    if (quote == nullptr) return false;
    if (std::memchr(start, '\\', static_cast<std::size_t>(quote - start)) != nullptr) return false;
    bytes = start;
    length = static_cast<std::size_t>(quote - start);
    at_ = quote + 1;
    return true;
  }

  bool readWord(const char* word, Json::Value literal, Json::Value& value) {
    const std::size_t length = std::strlen(word);
    if (static_cast<std::size_t>(end_ - at_) < length || std::memcmp(at_, word, length) != 0) return false;
    at_ += length;
    return store(std::move(literal), value);
  }

  // [-]digits, as a 64-bit signed integer like the general parser's. A sign
  // alone, '+', a fraction or an exponent are the general parser's to read.
  bool readInteger(Json::Value& value) {
    const bool negative = *at_ == '-';
    const char* digits = negative ? at_ + 1 : at_;
    const char* stop = digits;
    while (stop != end_ && *stop >= '0' && *stop <= '9') ++stop;
    if (stop == digits || stop - digits > kMaxDigits) return false;
    Json::LargestInt magnitude = 0;
    for (const char* digit = digits; digit != stop; ++digit) magnitude = magnitude * 10 + (*digit - '0');
    if (stop != end_ && (*stop == '.' || *stop == 'e' || *stop == 'E')) return false;
    at_ = stop;
    return store(Json::Value(negative ? -magnitude : magnitude), value);
  }

  // The payload only: a full swap would move comments too, which plain JSON
  // never has and which cost more than the value.
  static bool store(Json::Value&& read, Json::Value& value) {
    value.swapPayload(read);
    return true;
  }

  const char* at_;
  const char* end_;
};

}  // namespace

bool parsePlainJson(const char* begin, const char* end, Json::Value& root) {
  Json::Value value;
  if (!PlainJsonReader(begin, end).readValue(value, 0)) return false;
  root.swapPayload(value);
  return true;
}

bool parsePlainRequest(const char* begin, const char* end, std::string& id, Json::Value& call) {
  return PlainJsonReader(begin, end).readRequest(id, call);
}
