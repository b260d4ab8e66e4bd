#pragma once
// Talks to the real host binary in JSON values rather than frame texts.

#include <string>
#include <vector>

#include <json/value.h>

#include "support/host_process.h"
#include "support/wait_limits.h"

class HostSession {
 public:
  HostProcess process;

  // Sends [id, call] and returns the result of the next frame, which must be
  // the reply to it (an event arriving first fails the test).
  Json::Value call(const Json::Value& callArray, int timeoutMs = kReplyWaitMs);
  // As call, for a port whose events may come before the reply: they are
  // appended to `events` (only events; anything else fails the test).
  Json::Value callAmidEvents(const Json::Value& callArray, std::vector<Json::Value>& events, int timeoutMs = kReplyWaitMs);
  // Sends without waiting; the reply comes later through nextFrame.
  void post(const Json::Value& callArray);

  // The next frame, parsed; null when none arrives in time.
  Json::Value nextFrame(int timeoutMs = kReplyWaitMs);

  static Json::Value parse(const std::string& text);
  static std::string text(const Json::Value& value);

 private:
  int nextId_ = 1;
};

// The call array [command, port] with, when given, one more element parsed
// from `argumentJson` (the options of serial_open_raw, say).
Json::Value portCall(const std::string& command, const std::string& port, const std::string& argumentJson = "");

// Event helpers: ["serialRecv", port, data] and ["serialError", port, text].
bool isEvent(const Json::Value& frame, const std::string& name);
bool isReply(const Json::Value& frame);

std::string encode(const std::string& bytes);
std::string decode(const std::string& text);
