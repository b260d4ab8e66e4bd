#include "host_session.h"

#include <cstdlib>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/writer.h>

#include "codec/base64.h"

Json::Value HostSession::parse(const std::string& text) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string errors;
  if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors)) {
    ADD_FAILURE() << "not JSON: " << text << ": " << errors;
  }
  return value;
}

std::string HostSession::text(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}

void HostSession::post(const Json::Value& callArray) {
  Json::Value request(Json::arrayValue);
  request.append(std::to_string(nextId_++));
  request.append(callArray);
  process.send(text(request));
}

Json::Value HostSession::call(const Json::Value& callArray, int timeoutMs) {
  const std::string id = std::to_string(nextId_);
  post(callArray);
  const Json::Value frame = nextFrame(timeoutMs);
  EXPECT_TRUE(isReply(frame) && frame[1].asString() == id)
      << "expected the reply to " << text(callArray) << ", got " << text(frame) << "\nlog:\n" << process.log();
  return frame[2];
}

Json::Value HostSession::callAmidEvents(const Json::Value& callArray, std::vector<Json::Value>& events,
                                       int timeoutMs) {
  const std::string id = std::to_string(nextId_);
  post(callArray);
  for (;;) {
    const Json::Value frame = nextFrame(timeoutMs);
    if (isReply(frame) && frame[1].asString() == id) return frame[2];
    if (!frame.isArray() || frame.size() != 3 || !frame[0].isString() || frame[0] == "@") {
      ADD_FAILURE() << "expected the reply to " << text(callArray) << " or an event, got " << text(frame)
                    << "\nlog:\n" << process.log();
      return Json::Value();
    }
    events.push_back(frame);
  }
}

Json::Value HostSession::nextFrame(int timeoutMs) {
  std::string frame;
  if (!process.readFrame(frame, timeoutMs)) return Json::Value();
  return parse(frame);
}

bool isEvent(const Json::Value& frame, const std::string& name) {
  return frame.isArray() && frame.size() == 3 && frame[0].isString() && frame[0].asString() == name;
}

bool isReply(const Json::Value& frame) {
  return frame.isArray() && frame.size() == 3 && frame[0] == "@";
}

std::string encode(const std::string& bytes) { return base64Text(bytes.data(), bytes.size()); }

std::string decode(const std::string& text) {
  int length = 0;
  unsigned char* bytes = unbase64(text.data(), static_cast<int>(text.size()), &length);
  std::string result;
  if (bytes != nullptr && length > 0) result.assign(reinterpret_cast<char*>(bytes), static_cast<std::size_t>(length));
  std::free(bytes);
  return result;
}

Json::Value portCall(const std::string& command, const std::string& port, const std::string& argumentJson) {
  Json::Value call(Json::arrayValue);
  call.append(command);
  call.append(port);
  if (!argumentJson.empty()) call.append(HostSession::parse(argumentJson));
  return call;
}
