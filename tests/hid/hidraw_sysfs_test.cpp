// Reading a hidraw node's facts from sysfs, against small fixture trees laid
// out as the kernel lays out sysfs: a USB device with its interface and HID
// device, and a HID device with no USB device above it.

#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "hid/hidraw_sysfs_linux.h"
#include "platform/wide_text.h"

namespace fs = std::filesystem;

namespace {

const std::string kKeyboardDescriptor("\x05\x01\x09\x06\xA1\x01\xC0", 7);

class SysfsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/hidraw-sysfs-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }

  void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }

  // A HID device directory under `parent` with one hidraw node; returns the
  // hidraw class device's path.
  std::string addHidDevice(const fs::path& parent, const std::string& name, const std::string& uevent,
                           const std::string& hidraw) {
    fs::path hid = parent / name;
    write(hid / "uevent", uevent);
    write(hid / "report_descriptor", kKeyboardDescriptor);
    fs::path node = hid / "hidraw" / hidraw;
    fs::create_directories(node);
    fs::create_directory_symlink("../..", node / "device");
    return node.string();
  }

  fs::path usbDevice(bool withSerial) {
    fs::path device = root_ / "devices/pci0000:00/usb1/1-1";
    write(device / "idVendor", "1209\n");
    write(device / "manufacturer", "Acme \xff Labs\n");  // not UTF-8
    write(device / "product", "Pad\n");
    if (withSerial) write(device / "serial", "SN-42\n");
    write(device / "bcdDevice", "0210\n");
    write(device / "1-1:1.10/bInterfaceNumber", "0a\n");
    return device / "1-1:1.10";
  }

  fs::path root_;
};

TEST_F(SysfsFixture, UsbDeviceGivesItsStringsReleaseAndInterfaceNumber) {
  std::string node = addHidDevice(usbDevice(true), "0003:1209:0001.0004",
                                  "HID_ID=0003:00011209:00000001\nHID_NAME=Acme Pad\nHID_UNIQ=other\n", "hidraw3");
  HidInterfaceFacts facts;
  ASSERT_TRUE(readHidrawFacts(node, facts));
  EXPECT_EQ(facts.vendorId, 0x1209);  // the low 16 bits of HID_ID's 32-bit number
  EXPECT_EQ(facts.productId, 0x0001);
  EXPECT_EQ(facts.releaseNumber, 0x0210);
  EXPECT_EQ(facts.interfaceNumber, 10);  // bInterfaceNumber is hex
  EXPECT_EQ(facts.product.value_or(""), "Pad");
  EXPECT_EQ(facts.serialNumber.value_or(""), "SN-42");
  ASSERT_TRUE(facts.manufacturer);
  EXPECT_EQ(wideFromUtf8(*facts.manufacturer), L"Acme \uFFFD Labs");
  EXPECT_EQ(facts.usagePage, 0x01);
  EXPECT_EQ(facts.usage, 0x06);
}

TEST_F(SysfsFixture, UsbDeviceWithoutSerialHasNone) {
  std::string node = addHidDevice(usbDevice(false), "0003:1209:0001.0005",
                                  "HID_ID=0003:00001209:00000001\nHID_UNIQ=ignored\n", "hidraw4");
  HidInterfaceFacts facts;
  ASSERT_TRUE(readHidrawFacts(node, facts));
  EXPECT_FALSE(facts.serialNumber);
}

TEST_F(SysfsFixture, DeviceWithoutUsbAncestorUsesItsHidNameAndUniq) {
  fs::path virtualParent = root_ / "devices/virtual/misc/uhid";
  struct Case {
    std::string uevent;
    std::optional<std::string> serial;
  };
  const Case cases[] = {
      {"HID_ID=0003:00001209:00000002\nHID_NAME=Virtual Pad\nHID_UNIQ=U-7\n", std::string("U-7")},
      {"HID_ID=0005:00001209:00000002\nHID_NAME=Virtual Pad\nHID_UNIQ=\n", std::nullopt},
  };
  int index = 0;
  for (const Case& c : cases) {
    std::string suffix = std::to_string(index++);
    std::string node = addHidDevice(virtualParent, "0003:1209:0002.000" + suffix, c.uevent, "hidraw" + suffix);
    HidInterfaceFacts facts;
    ASSERT_TRUE(readHidrawFacts(node, facts));
    EXPECT_EQ(facts.productId, 0x0002);
    EXPECT_EQ(facts.product.value_or(""), "Virtual Pad");
    EXPECT_FALSE(facts.manufacturer);
    EXPECT_EQ(facts.serialNumber.value_or("<none>"), c.serial.value_or("<none>"));
    EXPECT_EQ(facts.interfaceNumber, -1);
    EXPECT_EQ(facts.releaseNumber, 0);
  }
}

TEST_F(SysfsFixture, UnreadableHidIdMakesNoFacts) {
  std::string node = addHidDevice(root_ / "devices/virtual", "broken", "HID_NAME=No id\n", "hidraw9");
  HidInterfaceFacts facts;
  EXPECT_FALSE(readHidrawFacts(node, facts));
  EXPECT_FALSE(readHidrawFacts((root_ / "gone").string(), facts));
}

TEST_F(SysfsFixture, DeviceNumberIsAcceptedOnlyForTheHidrawSubsystem) {
  fs::create_directories(root_ / "class/hidraw");
  fs::create_directories(root_ / "class/tty");
  fs::path hidraw = root_ / "devices/virtual/misc/uhid/0003:1209:0001.0001/hidraw/hidraw0";
  fs::path tty = root_ / "devices/virtual/tty/ttyS0";
  fs::create_directories(hidraw);
  fs::create_directories(tty);
  fs::create_directory_symlink(root_ / "class/hidraw", hidraw / "subsystem");
  fs::create_directory_symlink(root_ / "class/tty", tty / "subsystem");
  fs::create_directories(root_ / "dev/char");
  fs::create_directory_symlink(hidraw, root_ / "dev/char/246:0");
  fs::create_directory_symlink(tty, root_ / "dev/char/4:64");

  EXPECT_EQ(hidrawSyspathOfDeviceNumber(root_.string(), makedev(246, 0)), hidraw.string());
  EXPECT_EQ(hidrawSyspathOfDeviceNumber(root_.string(), makedev(4, 64)), "");
  EXPECT_EQ(hidrawSyspathOfDeviceNumber(root_.string(), makedev(1, 3)), "");
}

}  // namespace
