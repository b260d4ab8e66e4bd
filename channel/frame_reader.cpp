#include "channel/frame_reader.h"

#include <cstring>
#include <exception>
#include <string>

#include "channel/log.h"
#include "channel/plain_json.h"
#include "channel/termination.h"

std::unique_ptr<Json::CharReader> makeRequestParser() {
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

namespace {

std::uint32_t lengthAt(const char* bytes) {
  std::uint32_t length = 0;
  std::memcpy(&length, bytes, sizeof length);
  return length;
}

}  // namespace

FrameReader::FrameReader(int inputFd) : input_(inputFd) {}

bool FrameReader::frameReady() const {
  if (input_.available() < sizeof(std::uint32_t)) return false;
  const std::uint32_t length = lengthAt(input_.data());
  return length > kMaxMessageSize || input_.available() - sizeof length >= length;
}

bool FrameReader::readMessage(Json::Value& root) {
  const char* body = nullptr;
  std::uint32_t length = 0;
  if (!takeFrame(body, length, root)) return false;
  if (length == 0) return true;
  const bool parsed = parse(body, body + length, root);
  input_.consume(sizeof length + length);
  return parsed;
}

bool FrameReader::readRequest(PlainRequest& request, Json::Value& root) {
  request.plain = false;
  const char* body = nullptr;
  std::uint32_t length = 0;
  if (!takeFrame(body, length, root)) return false;
  if (length == 0) return true;
  request.plain = parsePlainRequest(body, body + length, request.id, request.call);
  const bool parsed = request.plain || parse(body, body + length, root);
  input_.consume(sizeof length + length);
  return parsed;
}

bool FrameReader::takeFrame(const char*& body, std::uint32_t& length, Json::Value& root) {
  // Replies already collected have been written by now (NativeMessageHost::run).
  // A read polls for a termination request before it takes anything; bytes
  // already here skip that, so they are checked here: requests that arrived
  // together are not served once the host has been asked to end.
  if (input_.available() > 0 && terminationRequest() != nullptr) return refuse(StreamStatus::kTerminated, "");
  const StreamStatus lengthRead = input_.require(sizeof(std::uint32_t));
  if (lengthRead != StreamStatus::kDone) return refuse(lengthRead, "Failed to read message size.");
  length = lengthAt(input_.data());
  if (length > kMaxMessageSize) {
    logRecord("Message size too large: " + std::to_string(length));
    return false;
  }
  if (length == 0) {
    input_.consume(sizeof length);
    // Arrays and objects keep their type but lose their contents; anything
    // else becomes null. Either way the loop sees an empty message.
    if (root.isArray() || root.isObject()) {
      root.clear();
    } else {
      root = Json::Value();
    }
    return true;
  }
  const StreamStatus bodyRead = input_.require(sizeof length + length);
  if (bodyRead != StreamStatus::kDone) {
    return refuse(bodyRead, "Failed to read message of size " + std::to_string(length) + ".");
  }
  body = input_.data() + sizeof length;
  return true;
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
  if (parsePlainJson(begin, end, root)) return true;
  std::string errors;
  bool parsed = false;
  try {
    // Made when first needed: building it costs more than a whole request,
    // and most pages never send what the quick reader leaves to it.
    if (!parser_) parser_ = makeRequestParser();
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
