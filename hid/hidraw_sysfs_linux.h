#pragma once
// Reading what sysfs says about a hidraw node. Our machines run no udev
// daemon, so nothing comes from the udev database: every fact is a sysfs
// attribute of the hidraw node's HID device or of its USB ancestors.
// Paths are taken as given, so tests can point them into a fixture tree.

#include <sys/types.h>

#include <string>

#include "hid/hid_platform.h"
#include "hid/hid_report_layout.h"

// The vendor and product numbers of the HID device behind a hidraw class
// device (its HID_ID); false when they cannot be read.
bool readHidrawIds(const std::string& hidrawSyspath, std::uint16_t& vendorId, std::uint16_t& productId);

// Every fact of the HID device behind a hidraw class device at `hidrawSyspath`
// (for example /sys/devices/.../0003:0627:0001.0002/hidraw/hidraw0); false
// when its HID device cannot be read.
bool readHidrawFacts(const std::string& hidrawSyspath, HidInterfaceFacts& facts);

// The collections and reports of the HID device behind a hidraw class device,
// from its report descriptor in sysfs; false when that cannot be read.
bool readHidrawReportLayout(const std::string& hidrawSyspath, HidReportLayout& layout);

// The sysfs path of the hidraw class device with device number `node` under
// `sysfsRoot` ("/sys"), or "" when that number is not a hidraw device.
std::string hidrawSyspathOfDeviceNumber(const std::string& sysfsRoot, dev_t node);
