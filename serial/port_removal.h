#pragma once
// Requests of the system to remove the device behind an open port. On
// Windows, "Safely remove", disabling the device and updating its driver
// succeed only once every handle on it is closed, and the system asks first
// (device_removal_win.h): the port is failed, which closes it, as an unplug
// does. Linux has no such requests (an unplugged line fails its reads), and
// watches nothing.

#include <functional>
#include <memory>
#include <string>

#include "serial/serial_device_open.h"

class PortRemovalWatch {
 public:
  virtual ~PortRemovalWatch() = default;
  // Stops watching; before the handle closes. Never waits. Any thread.
  virtual void release() = 0;
};

// Watches the device behind `handle`. When it is to be removed, `close` runs
// on a thread of the platform's with the text to report: it must see to it
// that the port is closed (release() first) and return once it is, or after
// a few seconds at most. It owns what it uses. Null where the platform has
// nothing to watch.
std::unique_ptr<PortRemovalWatch> watchPortRemoval(NativeSerialHandle handle,
                                                   std::function<void(const std::string& reason)> close);
