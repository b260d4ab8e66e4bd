#pragma once
// The object "hid_list" gives for one HID interface, built in one place for
// the listing and for the "hidAdded" event of a device plugged in, so that a
// page sees the same entry both ways. Safe on any thread: the enumeration
// cache and the device lock table take their own locks.

#include <optional>

#include <json/value.h>

#include "hid/hid_api.h"
#include "hid/hid_platform.h"

// The entry of a listed interface: its description, with "locked" from the
// device lock table. Throws ConversionError as describeHIDDevice does.
Json::Value hidListEntry(const hid_device_info& device);

// The entry of an interface present now, from the enumeration cache (which
// reads the device's facts if it has not met this device at this path yet).
// None when the facts cannot be read (the device has gone already).
std::optional<Json::Value> hidListEntryOf(const PresentHidInterface& interface);
