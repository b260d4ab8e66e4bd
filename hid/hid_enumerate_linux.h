#pragma once
// The listing's view of one hidraw class device, for code that learns of
// devices one at a time (the device watcher) and must see them exactly as
// listPresentHidInterfaces does. Any thread: each call has its own udev context.

#include <string>

#include "hid/hid_platform.h"

// `hidrawSyspath` is the class device's sysfs path ("/sys/devices/.../hidraw/hidraw0").
// False when it has no device node or its vendor and product cannot be read:
// the listing leaves such a device out.
bool readPresentHidraw(const std::string& hidrawSyspath, PresentHidInterface& interface);
