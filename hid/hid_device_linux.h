#pragma once
// What the Linux platform code beside the access layer needs of an open
// hid_device record (hid_input_pump_linux.cpp). Not exported.

#include "hid/hid_api.h"

// The record's hidraw descriptor, opened non-blocking; the record owns it.
int hidrawDescriptorOf(const hid_device* device);
