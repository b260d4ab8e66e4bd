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
// Implemented per platform (device_watch_linux.cpp, device_watch_win.cpp).

#include <functional>
#include <memory>
#include <string>

#include <json/value.h>

// Sends the event [name, path, data]. Called on the watcher's thread.
typedef std::function<void(const std::string& name, const std::string& path, const Json::Value& data)>
    DeviceEventSink;

class DeviceWatch {
 public:
  // Stops watching and joins the thread, promptly (a wake-up, not a
  // timeout): no event is sent once it has returned. Main thread.
  virtual ~DeviceWatch() = default;
};

// Starts watching; the devices present now are taken as known. Null, with
// the reason, when the platform's events cannot be had. Main thread.
std::unique_ptr<DeviceWatch> startDeviceWatch(const DeviceEventSink& sink, std::string& reason);
