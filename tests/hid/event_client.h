#pragma once
// Talks to the real host binary over its pipes as a page does while events
// arrive: every frame is taken in arrival order, replies are matched to their
// request, and events are kept with their place among the replies, so a test
// can tell which events came before a reply and whether any came after it.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include "codec/base64.h"
#include "support/host_process.h"
#include "support/wait_limits.h"

struct HostEvent {
  std::string name;    // "hidRecv", "hidError", "hidAdded", ...
  std::string device;  // element 1
  std::string data;    // element 2 when it is text (base64 for "hidRecv"), else ""
  Json::Value value;   // element 2 whatever it is (the entry of "hidAdded", null)
  std::vector<std::uint8_t> bytes() const {
    int count = 0;
    unsigned char* decoded = unbase64(data.data(), static_cast<int>(data.size()), &count);
    std::vector<std::uint8_t> result(decoded, decoded + (decoded != nullptr && count > 0 ? count : 0));
    std::free(decoded);
    return result;
  }
};

class EventClient {
 public:
  EventClient() = default;
  // The host started as HostProcess(args, binary) starts it.
  EventClient(const std::vector<std::string>& args, const std::string& binary) : host(args, binary) {}

  // Sends ["<n>", call] and answers the result's JSON text; events that come
  // first are kept in `events`.
  std::string result(const std::string& call, int timeoutMs = kReplyWaitMs) {
    const std::string id = std::to_string(nextId++);
    host.send("[\"" + id + "\"," + call + "]");
    for (;;) {
      Json::Value frame;
      if (!nextFrame(frame, timeoutMs)) {
        ADD_FAILURE() << "no reply to " << call << "\nlog:\n" << host.log();
        return "<no reply>";
      }
      if (frame[0].asString() != "@") continue;
      if (frame[1].asString() != id) {
        ADD_FAILURE() << "reply to another request: " << frame.toStyledString();
        continue;
      }
      // The result exactly as the host wrote it, between the envelope's head and "]\n".
      const std::string head = "[\"@\",\"" + id + "\",";
      EXPECT_EQ(lastText.compare(0, head.size(), head), 0) << lastText;
      return lastText.substr(head.size(), lastText.size() - head.size() - 2);
    }
  }

  // Reads frames until `count` events have arrived; false on timeout.
  bool waitEvents(std::size_t count, int timeoutMs = kReplyWaitMs) {
    Json::Value frame;
    while (events.size() < count) {
      if (!nextFrame(frame, timeoutMs)) return false;
      if (frame[0].asString() == "@") ADD_FAILURE() << "unexpected reply " << lastText;
    }
    return true;
  }

  // Takes every frame that arrives within `ms`: for checking that none does.
  void collectFor(int ms) {
    Json::Value frame;
    while (nextFrame(frame, ms)) {
      if (frame[0].asString() == "@") ADD_FAILURE() << "unexpected reply " << lastText;
    }
  }

  // The events of one name and device, in arrival order.
  std::vector<HostEvent> eventsOf(const std::string& name, const std::string& device) const {
    std::vector<HostEvent> chosen;
    for (const HostEvent& event : events)
      if (event.name == name && event.device == device) chosen.push_back(event);
    return chosen;
  }

  HostProcess host;
  std::vector<HostEvent> events;

 private:
  // The next frame, parsed; an event is also appended to `events`.
  bool nextFrame(Json::Value& frame, int timeoutMs) {
    if (!host.readFrame(lastText, timeoutMs)) return false;
    if (!Json::Reader().parse(lastText, frame) || !frame.isArray() || frame.size() != 3) {
      ADD_FAILURE() << "not a reply or event: " << lastText;
      return false;
    }
    if (frame[0].asString() != "@") {
      const Json::Value& data = frame[2];
      events.push_back({frame[0].asString(), frame[1].asString(), data.isString() ? data.asString() : "", data});
    }
    return true;
  }

  int nextId = 1;
  std::string lastText;
};
