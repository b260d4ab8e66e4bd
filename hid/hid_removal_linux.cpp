// Linux has no requests to remove a device: an unplugged hidraw node fails
// its reads, which closes the device (korvane_hid_device.h).

#include "hid/hid_platform.h"

bool hidDeviceRemoved(hid_device*) { return false; }
