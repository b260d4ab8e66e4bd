// The udev helper on the device lab's real hidraw nodes, at the sysfs paths
// udev gives it: the two interfaces of a composite keyboard (uhid devices of
// one name and serial number), a keyboard whose one interface also holds its
// configurator, and QEMU's USB keyboard with its whole USB ancestry. The user
// at the seat gets the configurator's interface and no interface with keys.
// Under a udev daemon with the package's rule (scripts/lab-udev-test.sh sets
// KORVANE_LAB_UDEVADM), what the daemon recorded for each node is checked too.

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>

#include <cstdlib>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "seat_access_helper.h"
#include "support/hid_descriptors.h"
#include "support/uhid_device.h"
#include "support/uhid_plug.h"

namespace {

std::string realPath(const std::string& path) {
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) != nullptr ? resolved : "";
}

std::string fileText(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The sysfs path of the hidraw node of the lab's QEMU USB device with this
// serial number, as udev names it: /sys/devices/.../hidraw/hidrawN.
std::string labUsbSyspath(const std::string& serial) {
  std::string found;
  DIR* dir = ::opendir("/sys/class/hidraw");
  for (dirent* entry = dir ? ::readdir(dir) : nullptr; entry; entry = ::readdir(dir)) {
    const std::string node = realPath(std::string("/sys/class/hidraw/") + entry->d_name);
    // The HID device sits under its USB interface, under the USB device.
    if (fileText(node + "/device/../../serial") == serial + "\n") found = node;
  }
  if (dir) ::closedir(dir);
  return found;
}

std::string commandOutput(const std::string& command) {
  std::string text;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    text = readAll(pipe);
    ::pclose(pipe);
  }
  return text;
}

// When a udev daemon runs with the package's rule: that it imported the
// helper's verdict for the node and tagged it for the seat's user exactly
// when the verdict grants it.
void expectUdevRecorded(const std::string& syspath, const std::string& printed) {
  const char* udevadm = std::getenv("KORVANE_LAB_UDEVADM");
  if (udevadm == nullptr) return;
  commandOutput(std::string(udevadm) + " settle --timeout=10");
  const std::string properties =
      commandOutput(std::string(udevadm) + " info --query=property --path=" + syspath.substr(std::string("/sys").size()));
  SCOPED_TRACE(properties);
  const bool granted = printed.find("KORVANE_HID_SEAT_ACCESS=1") != std::string::npos;
  for (const std::string& line : {printed.substr(0, printed.find('\n') + 1), printed.substr(printed.find('\n') + 1)}) {
    EXPECT_NE(properties.find(line), std::string::npos) << "udev lacks " << line;
  }
  EXPECT_EQ(properties.find(":uaccess:") != std::string::npos, granted);
}

std::string verdictOn(std::unique_ptr<UhidDevice>& device, const std::vector<std::uint8_t>& descriptor,
                      const UhidOptions& options) {
  if (plugUhidDevice(device, descriptor, options).empty()) return "";
  const std::string syspath = realPath(device->sysfsPath());
  const HelperRun run = runSeatAccessHelper(syspath);
  EXPECT_EQ(run.status, 0) << run.output;
  expectUdevRecorded(syspath, run.output);
  return run.output;
}

TEST(SeatAccessLab, ACompositeKeyboardsConfiguratorInterfaceIsTheSeatUsersAndItsKeysAreNot) {
  using namespace hid_descriptors;
  UhidOptions keyboard;
  keyboard.name = "Korvane Composite Keyboard";
  keyboard.uniq = "KCK-1";
  keyboard.product = 0x0C01;
  std::unique_ptr<UhidDevice> keys, configurator, both;
  EXPECT_EQ(verdictOn(keys, kBootKeyboard, keyboard),
            "KORVANE_HID_COLLECTIONS=keyboard\nKORVANE_HID_SEAT_ACCESS=0\n");
  EXPECT_EQ(verdictOn(configurator, kKeyboardConfigurator, keyboard),
            "KORVANE_HID_COLLECTIONS=vendor\nKORVANE_HID_SEAT_ACCESS=1\n");
  UhidOptions oneInterface = keyboard;
  oneInterface.product = 0x0C02;
  oneInterface.uniq = "KCK-2";
  EXPECT_EQ(verdictOn(both, kKeyboardAndConfigurator, oneInterface),
            "KORVANE_HID_COLLECTIONS=keyboard,vendor\nKORVANE_HID_SEAT_ACCESS=0\n");
}

// With the whole USB ancestry of a real device above the HID device.
TEST(SeatAccessLab, TheLabsUsbKeyboardAndMouseAreNotTheSeatUsers) {
  for (const auto& [serial, printed] : {
           std::pair<std::string, std::string>{"KBD-1", "KORVANE_HID_COLLECTIONS=keyboard\nKORVANE_HID_SEAT_ACCESS=0\n"},
           {"MOUSE-1", "KORVANE_HID_COLLECTIONS=mouse\nKORVANE_HID_SEAT_ACCESS=0\n"}}) {
    SCOPED_TRACE(serial);
    const std::string syspath = labUsbSyspath(serial);
    ASSERT_NE(syspath, "") << "no hidraw node under a USB device with serial number " << serial;
    const HelperRun run = runSeatAccessHelper(syspath);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, printed);
    expectUdevRecorded(syspath, printed);
  }
}

}  // namespace
