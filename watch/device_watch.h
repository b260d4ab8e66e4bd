#pragma once
// Watching devices come and go, for "device_watch_start": one watcher for
// the whole host waits on a thread of its own for the platform's device
// events and sends, through the host's one writer:
//   ["hidAdded", path, entry]     entry: the object "hid_list" gives for it
//   ["hidRemoved", path, null]
//   ["serialAdded", path, null]   path: as "serial_list" gives it
//   ["serialRemoved", path, null]
// for the devices "hid_list" and "serial_list" count, in the order the
// platform reported them. Devices present when watching starts raise no
// event; a removal is sent only for a device present then or added since.
// A watcher that cannot go on (its wait or its source failed, or listing the
// devices again threw) sends ["deviceWatchError", null, reason] once and
// ends: nothing more of it follows, and the next start makes a new one.
// Implemented per platform (device_watch_linux.cpp, device_watch_win.cpp)
// on the portable run of the watcher's thread here (device_watch.cpp).

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include <json/value.h>

// Sends the event [name, device, data]; device is the path, or null for the
// watcher's own failure. Called on the watcher's thread.
typedef std::function<void(const std::string& name, const Json::Value& device, const Json::Value& data)>
    DeviceEventSink;

// Thrown on the watcher's thread when watching cannot go on; what() is the
// reason the page and the log are given (the system's text).
class DeviceWatchFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class DeviceWatch {
 public:
  // Stops watching and joins the thread, promptly (a wake-up, not a
  // timeout): no event is sent once it has returned. Main thread.
  virtual ~DeviceWatch() = default;

  // True once the watcher has failed and ended on its own; it may still be
  // sending its "deviceWatchError" (destroying it waits for that). Any thread.
  bool hasFailed() const { return failed_.load(); }

 protected:
  // For the platform's watcher, on its thread: runs `watch`, the loop that
  // takes the platform's events, until it returns (a stop). Whatever it
  // throws, a DeviceWatchFailure or anything else, ends watching: the log
  // says "Device watch ended: REASON", hasFailed() answers true from then
  // on, and `sink` gets ["deviceWatchError", null, REASON], the watcher's
  // last event.
  void runWatch(const DeviceEventSink& sink, const std::function<void()>& watch);

 private:
  std::atomic<bool> failed_{false};
};

// Starts watching; the devices present now are taken as known. Null, with
// the reason, when the platform's events cannot be had. Main thread.
std::unique_ptr<DeviceWatch> startDeviceWatch(const DeviceEventSink& sink, std::string& reason);
