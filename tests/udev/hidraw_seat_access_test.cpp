// The udev helper as udev runs it, on a sysfs tree laid out as the kernel's:
// what it prints for udev to import, and a node without a descriptor.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "seat_access_helper.h"
#include "support/hid_descriptors.h"

namespace {

namespace fs = std::filesystem;

// DIR/devices/.../0003:1209:0001.0001/hidraw/hidraw0 with the HID device's
// report_descriptor; the hidraw class device's path.
std::string hidrawNode(const fs::path& root, const std::string& hidDevice, const std::vector<std::uint8_t>* descriptor) {
  const fs::path device = root / "devices/virtual/misc/uhid" / hidDevice;
  fs::create_directories(device / "hidraw/hidraw0");
  if (descriptor != nullptr) {
    std::ofstream(device / "report_descriptor", std::ios::binary)
        .write(reinterpret_cast<const char*>(descriptor->data()), static_cast<std::streamsize>(descriptor->size()));
  }
  fs::create_directory_symlink(device, device / "hidraw/hidraw0/device");
  return (device / "hidraw/hidraw0").string();
}

class SeatAccessHelper : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("korvane-seat-access-" + std::to_string(::getpid()));
    fs::remove_all(root);
  }
  void TearDown() override { fs::remove_all(root); }
  fs::path root;
};

TEST_F(SeatAccessHelper, PrintsWhatTheInterfaceHoldsAndTheVerdictForUdev) {
  using namespace hid_descriptors;
  const struct {
    const std::vector<std::uint8_t>* descriptor;
    const char* printed;
  } cases[] = {
      {&kKeyboardConfigurator, "KORVANE_HID_COLLECTIONS=vendor\nKORVANE_HID_SEAT_ACCESS=1\n"},
      {&kBootKeyboard, "KORVANE_HID_COLLECTIONS=keyboard\nKORVANE_HID_SEAT_ACCESS=0\n"},
      {&kKeyboardAndConfigurator, "KORVANE_HID_COLLECTIONS=keyboard,vendor\nKORVANE_HID_SEAT_ACCESS=0\n"},
  };
  int index = 0;
  for (const auto& c : cases) {
    const std::string node = hidrawNode(root, "0003:1209:000" + std::to_string(++index) + ".0001", c.descriptor);
    const HelperRun run = runSeatAccessHelper(node);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, c.printed);
  }
}

// udev takes nothing from a program that fails: the node keeps its default
// (root's alone).
TEST_F(SeatAccessHelper, ANodeWithoutADescriptorFailsWithAReason) {
  const std::string node = hidrawNode(root, "0003:1209:0009.0001", nullptr);
  const HelperRun run = runSeatAccessHelper(node);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find("no report descriptor at " + node + "/device/report_descriptor"), std::string::npos)
      << run.output;
  EXPECT_EQ(run.output.find("KORVANE_"), std::string::npos) << run.output;
}

}  // namespace
