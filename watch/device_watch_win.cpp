// Watching devices is not available on Windows yet: "device_watch_start"
// answers false there and logs why. (A watcher would register for the HID
// and ports interface classes' arrivals and removals, and take the entries
// from the same SetupAPI listing as "hid_list".)

#include "watch/device_watch.h"

std::unique_ptr<DeviceWatch> startDeviceWatch(const DeviceEventSink&, std::string& reason) {
  reason = "not available on Windows";
  return nullptr;
}
