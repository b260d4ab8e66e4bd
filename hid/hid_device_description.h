#pragma once
// The JSON description of one enumerated HID interface that "hid_list"
// answers with. Main thread only.

#include <string>

#include <json/value.h>

#include "hid/hid_api.h"

// Throws ConversionError when a device string is not valid Unicode, so the
// request fails like one whose argument does not convert.
Json::Value describeHIDDevice(const hid_device_info& device, bool locked);

// The access layer's wide text as UTF-8; "" for null.
std::string wideTextToUtf8(const wchar_t* text);
