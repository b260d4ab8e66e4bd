#include "host/native_message_host.h"

#include <exception>
#include <utility>

#include "channel/json_convert.h"
#include "channel/log.h"
#include "channel/termination.h"

namespace {

bool isEmptyMessage(const Json::Value& message) {
  return message.isNull() || ((message.isArray() || message.isObject()) && message.empty());
}

}  // namespace

NativeMessageHost::NativeMessageHost(int inputFd, int outputFd) : writer(outputFd), reader(inputFd) {}

bool NativeMessageHost::readMessage(Json::Value& root) {
  // Replies collected while requests were at hand go out before the host
  // could wait for more input.
  if (!reader.frameReady()) writer.flush();
  return reader.readMessage(root);
}

void NativeMessageHost::run() {
  Json::Value message;
  FrameReader::PlainRequest request;
  for (;;) {
    // As in readMessage.
    if (!reader.frameReady()) writer.flush();
    if (!reader.readRequest(request, message)) {
      logReadEnd();
      break;
    }
    if (request.plain) {
      handleRequest(request.id, request.call);
      // Released now, not at the next request: a call may carry 1 MiB.
      request.call = Json::Value();
      continue;
    }
    if (isEmptyMessage(message)) {
      logRecord("Exiting due to empty message.");
      break;
    }
    // Moved, not copied: a request may carry up to 1 MiB of text.
    handleMessage(std::move(message));
  }
  writer.flush();
}

void NativeMessageHost::logReadEnd() {
  const char* signal = reader.terminated() ? terminationRequest() : nullptr;
  if (signal != nullptr) {
    logRecord(std::string("Exiting due to signal ") + signal + ".");
  } else {
    logRecord("Exiting due to message parse failure.");
  }
}

void NativeMessageHost::handleMessage(Json::Value message) {
  if (!message.isNull() && !message.isArray()) {
    logMessageRecord("Message is not an array", message);
    return;
  }
  if (message.size() != 2) {
    logMessageRecord("Bad message size", message);
    return;
  }
  const Json::Value& call = static_cast<const Json::Value&>(message)[1];
  std::string id;
  std::string name;
  try {
    id = toText(message[0]);
    if (!call.isNull() && !call.isArray()) {
      logMessageRecord("Call is not an array", message);
      return;
    }
    name = toText(call[0]);
  } catch (const ConversionError& e) {
    // An id or command name that is not text cannot be answered.
    logMessageRecord(e.what(), message);
    return;
  }
  const auto command = commands.find(name);
  if (command == commands.end()) {
    logMessageRecord("Unrecognized message", message);
    return;
  }
  if (commandsThatNeverWait.count(name) == 0) writer.flush();
  dispatch(id, command->second, call, &message);
}

// What handleMessage does with the message [id, call] whose id is text, in
// the common case (the call is an array whose first element names a known
// command) without building the message; any other case goes through
// handleMessage with the message built, for its checks and records.
void NativeMessageHost::handleRequest(const std::string& id, Json::Value& call) {
  const Json::Value& constCall = call;
  if (call.isArray() && constCall[0].isString()) {
    const char* begin = nullptr;
    const char* end = nullptr;
    constCall[0].getString(&begin, &end);
    const auto command = commands.find(std::string(begin, end));
    if (command != commands.end()) {
      if (commandsThatNeverWait.count(command->first) == 0) writer.flush();
      dispatch(id, command->second, call, nullptr);
      return;
    }
  }
  Json::Value message(Json::arrayValue);
  message.append(Json::Value(id));
  message.append(std::move(call));
  handleMessage(std::move(message));
}

// `message` is null for a request that came as its parts (handleRequest): it
// is built again only for a record.
void NativeMessageHost::dispatch(const std::string& id, const CommandHandler& handler,
                                 const Json::Value& call, const Json::Value* message) {
  Json::Value result;
  try {
    result = handler(call);
  } catch (const ConversionError& e) {
    // An argument of the wrong type: the request fails like any other.
    logMessageRecord(e.what(), message ? *message : envelope(id, call));
    result = Json::Value();
  } catch (const std::exception& e) {
    logMessageRecord(std::string("Request failed: ") + e.what(), message ? *message : envelope(id, call));
    result = Json::Value();
  }
  sendReply(id, result);
}

Json::Value NativeMessageHost::envelope(const std::string& id, const Json::Value& call) {
  Json::Value message(Json::arrayValue);
  message.append(Json::Value(id));
  message.append(call);
  return message;
}

// Collected only while the next request has already arrived: it is handled
// next, and the reply goes out with its reply at the latest.
void NativeMessageHost::sendReply(const std::string& id, const Json::Value& result) {
  writer.writeReply(id, result, reader.frameReady() ? FrameOutput::When::kCollect : FrameOutput::When::kNow);
}

void NativeMessageHost::logMessageRecord(const std::string& reason, const Json::Value& message) {
  logRecord(reason + ": " + writer.write(message));
}
