#include "host/frame_reader.h"

#include <cerrno>
#include <exception>
#include <string>

#include "host/descriptor_io.h"
#include "host/log.h"

namespace {

// Reads until `size` bytes arrived or the input ends; returns the count read.
std::size_t readFully(int fd, char* buffer, std::size_t size) {
  std::size_t total = 0;
  while (total < size) {
    const ssize_t got = readDescriptor(fd, buffer + total, size - total);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    total += static_cast<std::size_t>(got);
  }
  return total;
}

std::unique_ptr<Json::CharReader> makeParser() {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  builder["allowComments"] = true;
  builder["allowTrailingCommas"] = false;
  builder["strictRoot"] = false;
  builder["allowDroppedNullPlaceholders"] = false;
  builder["allowNumericKeys"] = false;
  builder["allowSingleQuotes"] = false;
  builder["failIfExtra"] = false;
  builder["rejectDupKeys"] = false;
  builder["allowSpecialFloats"] = false;
  builder["skipBom"] = false;
  return std::unique_ptr<Json::CharReader>(builder.newCharReader());
}

}  // namespace

FrameReader::FrameReader(int inputFd) : inputFd_(inputFd), parser_(makeParser()) {}

bool FrameReader::readMessage(Json::Value& root) {
  // Replies are written unbuffered (NMHWriter), so nothing waits to be flushed.
  std::uint32_t length = 0;
  if (readFully(inputFd_, reinterpret_cast<char*>(&length), sizeof length) < sizeof length) {
    logRecord("Failed to read message size.");
    return false;
  }
  if (length > kMaxMessageSize) {
    logRecord("Message size too large: " + std::to_string(length));
    return false;
  }
  if (length == 0) {
    // Arrays and objects keep their type but lose their contents; anything
    // else becomes null. Either way the loop sees an empty message.
    if (root.isArray() || root.isObject()) {
      root.clear();
    } else {
      root = Json::Value();
    }
    return true;
  }
  std::string body(length, '\0');
  if (readFully(inputFd_, &body[0], length) < length) {
    logRecord("Failed to read message of size " + std::to_string(length) + ".");
    return false;
  }
  return parse(body.data(), body.data() + body.size(), root);
}

bool FrameReader::parse(const char* begin, const char* end, Json::Value& root) {
  std::string errors;
  bool parsed = false;
  try {
    parsed = parser_->parse(begin, end, &root, &errors);
  } catch (const std::exception& e) {
    // The parser throws rather than fails on input nested too deeply.
    errors = std::string(e.what()) + "\n";
  }
  if (parsed) return true;
  if (!errors.empty() && errors.back() == '\n') errors.pop_back();
  logRecord("Failed to parse message:\n" + errors);
  return false;
}
