#pragma once
// Plugging in a virtual device from a lab test, with the test failed when
// that cannot be done.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/uhid_device.h"

// Makes `device` and waits for its node: its hidraw path, or "" (the test
// failed) when /dev/uhid cannot be used or no node appeared.
inline std::string plugUhidDevice(std::unique_ptr<UhidDevice>& device, const std::vector<std::uint8_t>& descriptor,
                                  const UhidOptions& options) {
  device = std::make_unique<UhidDevice>(descriptor, options);
  if (!device->ok()) {
    ADD_FAILURE() << "/dev/uhid cannot be used: these tests run in the device lab (scripts/lab-test.sh)";
    return std::string();
  }
  const std::string path = device->hidrawPath();
  EXPECT_NE(path, "") << "no hidraw node appeared";
  return path;
}
