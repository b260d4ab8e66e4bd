// What Windows' device instance IDs of real serial ports (the port's device
// node first, then its ancestors) say about the port's USB device.

#include "serial/device_instance_ids.h"

#include <gtest/gtest.h>

namespace {

TEST(DeviceInstanceIds, UsbIdentityOfRealPorts) {
  struct Case {
    const char* what;
    std::vector<std::string> ids;
    std::uint16_t vendor;
    std::uint16_t product;
    const char* serial;
    int interfaceNumber;
  };
  const Case cases[] = {
      {"FT232R under FTDI's bus",
       {"FTDIBUS\\VID_0403+PID_6001+A10K3XQ2A\\0000", "USB\\VID_0403&PID_6001\\A10K3XQ2", "USB\\ROOT_HUB30\\4&2851D18&0&0"},
       0x0403, 0x6001, "A10K3XQ2", 0},
      {"FT2232H channel B",
       {"FTDIBUS\\VID_0403+PID_6010+FT4ABCDEB\\0000", "USB\\VID_0403&PID_6010&MI_01\\6&3A1B2C4&0&0001",
        "USB\\VID_0403&PID_6010\\FT4ABCDE"},
       0x0403, 0x6010, "FT4ABCDE", 1},
      {"Arduino Uno, usbser on the whole device",
       {"USB\\VID_2341&PID_0043\\75830303934351A0E1C1", "USB\\ROOT_HUB30\\4&2851D18&0&0"}, 0x2341, 0x0043,
       "75830303934351A0E1C1", 0},
      {"composite board, CDC on interface 0",
       {"USB\\VID_2E8A&PID_000A&MI_00\\6&2C8B1A2&0&0000", "USB\\VID_2E8A&PID_000A\\E660583883724A2F"}, 0x2E8A,
       0x000A, "E660583883724A2F", 0},
      {"CH340 without a serial number",
       {"USB\\VID_1A86&PID_7523\\5&1A2B3C4D&0&2", "USB\\ROOT_HUB30\\4&2851D18&0&0"}, 0x1A86, 0x7523, "", 0},
      {"CP2102, serial number 0001", {"USB\\VID_10C4&PID_EA60\\0001"}, 0x10C4, 0xEA60, "0001", 0},
      {"lower-case letters", {"usb\\vid_10c4&pid_ea60\\0001"}, 0x10C4, 0xEA60, "0001", 0},
      {"PCI card", {"PCI\\VEN_1415&DEV_C208&SUBSYS_00011415&REV_00\\4&2A1B3C&0&00E4", "PCI\\VEN_8086&DEV_A110\\3&11583659&0&E0"},
       0, 0, "", -1},
      {"motherboard UART", {"ACPI\\PNP0501\\1", "ACPI\\PNP0A08\\0", "ACPI_HAL\\PNP0C08\\0"}, 0, 0, "", -1},
      {"Bluetooth serial port",
       {"BTHENUM\\{00001101-0000-1000-8000-00805F9B34FB}_LOCALMFG&0000\\7&2F1A3B&0&000000000000_00000000",
        "BTH\\MS_BTHBRB\\6&1C2D3E&0&1"},
       0, 0, "", -1},
      {"nothing to read", {"", "USB", "USB\\VID_0403&PID_6001"}, 0, 0, "", -1},
  };
  for (const Case& c : cases) {
    SerialPortDetails details;
    readUsbIdentity(c.ids, details);
    EXPECT_EQ(details.vendorId, c.vendor) << c.what;
    EXPECT_EQ(details.productId, c.product) << c.what;
    EXPECT_EQ(details.serialNumber, c.serial) << c.what;
    EXPECT_EQ(details.interfaceNumber, c.interfaceNumber) << c.what;
  }
}

TEST(DeviceInstanceIds, ProductIsTheDisplayNameWithoutItsComName) {
  EXPECT_EQ(productOfFriendlyName("USB Serial Port (COM3)", "COM3"), "USB Serial Port");
  EXPECT_EQ(productOfFriendlyName("Silicon Labs CP210x USB to UART Bridge (COM12)", "COM12"),
            "Silicon Labs CP210x USB to UART Bridge");
  EXPECT_EQ(productOfFriendlyName("USB-SERIAL CH340 (com4)", "COM4"), "USB-SERIAL CH340");
  EXPECT_EQ(productOfFriendlyName("Communications Port (COM1)", "COM2"), "Communications Port (COM1)");
  EXPECT_EQ(productOfFriendlyName("(COM5)", "COM5"), "(COM5)");
  EXPECT_EQ(productOfFriendlyName("", "COM5"), "");
}

}  // namespace
