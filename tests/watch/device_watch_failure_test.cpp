// How a watcher ends when it cannot go on (DeviceWatch::runWatch), with a
// FAKE watcher: a running host's poll and event socket cannot be made to
// fail from outside it, so the fake's loop sends device events and then
// throws what the Linux watcher's loop throws for a failed wait or socket
// (DeviceWatchFailure with the system's text) or what a listing with no
// memory throws (std::bad_alloc).

#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "watch/device_watch.h"

namespace {

class FakeWatch : public DeviceWatch {
 public:
  FakeWatch(const DeviceEventSink& sink, const std::function<void()>& loop)
      : thread_([this, sink, loop] { runWatch(sink, loop); }) {}
  ~FakeWatch() override { waitForEnd(); }
  void waitForEnd() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
};

std::string eventText(const std::string& name, const Json::Value& device, const Json::Value& data) {
  return name + " " + (device.isNull() ? "null" : device.asString()) + " " + (data.isNull() ? "null" : data.asString());
}

struct EndingCase {
  const char* what;
  std::function<void()> throwing;  // after the loop's events; empty: it returns, as on a stop
  std::string reason;              // "" when watching ended by a stop
};

TEST(DeviceWatchEnd, AFailureEndsWatchingWithOneErrorEventAfterTheOthers) {
  const EndingCase cases[] = {
      {"a stop", {}, ""},
      {"a failed poll or socket", [] { throw DeviceWatchFailure("Bad file descriptor"); }, "Bad file descriptor"},
      {"a listing with no memory", [] { throw std::bad_alloc(); }, "std::bad_alloc"},
  };
  for (const EndingCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> events;
    const DeviceEventSink sink = [&](const std::string& name, const Json::Value& device, const Json::Value& data) {
      events.push_back(eventText(name, device, data));
    };
    testing::internal::CaptureStderr();
    FakeWatch watch(sink, [&] {
      sink("hidAdded", "/dev/hidraw0", "entry");
      sink("hidRemoved", "/dev/hidraw0", Json::Value());
      if (c.throwing) c.throwing();
    });
    watch.waitForEnd();
    const std::string log = testing::internal::GetCapturedStderr();

    std::vector<std::string> expected = {"hidAdded /dev/hidraw0 entry", "hidRemoved /dev/hidraw0 null"};
    if (!c.reason.empty()) expected.push_back("deviceWatchError null " + c.reason);
    EXPECT_EQ(events, expected);
    EXPECT_EQ(watch.hasFailed(), !c.reason.empty());
    EXPECT_EQ(log, c.reason.empty() ? "" : "Device watch ended: " + c.reason + "\n");
  }
}

// The page may have gone: a sink that cannot send the last event is logged,
// and the watcher still counts as failed, so the next start replaces it.
TEST(DeviceWatchEnd, AnErrorEventThatCannotBeSentIsLogged) {
  const DeviceEventSink sink = [](const std::string&, const Json::Value&, const Json::Value&) {
    throw std::runtime_error("no memory for the event");
  };
  testing::internal::CaptureStderr();
  FakeWatch watch(sink, [] { throw DeviceWatchFailure("No buffer space available"); });
  watch.waitForEnd();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Device watch ended: No buffer space available\n"
            "Device watch: cannot report its end: no memory for the event\n");
  EXPECT_TRUE(watch.hasFailed());
}

}  // namespace
