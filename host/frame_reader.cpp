#include "host/frame_reader.h"

#include <exception>
#include <string>

#include "host/log.h"

namespace {

// Reads until `size` bytes arrived; otherwise the reason it stopped.
StreamStatus readFully(int fd, char* buffer, std::size_t size) {
  std::size_t total = 0;
  while (total < size) {
    std::size_t got = 0;
    const StreamStatus status = readStream(fd, buffer + total, size - total, got);
    if (status != StreamStatus::kDone) return status;
    total += got;
  }
  return StreamStatus::kDone;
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
  const StreamStatus lengthRead = readFully(inputFd_, reinterpret_cast<char*>(&length), sizeof length);
  if (lengthRead != StreamStatus::kDone) return refuse(lengthRead, "Failed to read message size.");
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
  const StreamStatus bodyRead = readFully(inputFd_, &body[0], length);
  if (bodyRead != StreamStatus::kDone) {
    return refuse(bodyRead, "Failed to read message of size " + std::to_string(length) + ".");
  }
  return parse(body.data(), body.data() + body.size(), root);
}

bool FrameReader::refuse(StreamStatus status, const std::string& record) {
  // A termination request is not a fault of the stream: the loop logs it.
  if (status == StreamStatus::kTerminated) {
    terminated_ = true;
  } else {
    logRecord(record);
  }
  return false;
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
