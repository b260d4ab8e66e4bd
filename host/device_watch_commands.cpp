// "device_watch_start" and "device_watch_stop": devices plugged in and
// unplugged, pushed to the page as events (device_watch.h) from the start
// until the stop. A page that never starts watching sees nothing of it.

#include "host/korvane_host.h"
#include "channel/log.h"

// true once watching (a second start changes nothing); false, with the
// reason in the log, when the platform's device events cannot be had.
Json::Value KorvaneNativeMessageHost::deviceWatchStart(const Json::Value&) {
  if (deviceWatch) return true;
  std::string reason;
  deviceWatch = startDeviceWatch(
      [this](const std::string& name, const std::string& path, const Json::Value& data) {
        // A failed watcher names no device: ["deviceWatchError", null, text].
        if (name == "deviceWatchError") {
          sendEventData(name, Json::Value(), data);
        } else {
          sendEventData(name, path, data);
        }
      },
      reason);
  if (!deviceWatch) logRecord("Cannot watch devices: " + reason);
  return static_cast<bool>(deviceWatch);
}

// Always true. Returns once the watcher's thread has ended, so no device
// event follows this reply.
Json::Value KorvaneNativeMessageHost::deviceWatchStop(const Json::Value&) {
  deviceWatch.reset();
  return true;
}
