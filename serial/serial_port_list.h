#pragma once
// The serial ports present, for "serial_list" and "serial_list_details": the
// device node path of each tty that has a real device behind it, sorted
// byte-wise, duplicates kept. Never fails: whatever cannot be read is left
// out. Main thread.

#include <cstdint>
#include <string>
#include <vector>

// `sysfsRoot` is where sysfs is mounted ("/sys"); tests pass a fixture tree.
std::vector<std::string> listSerialPorts(const std::string& sysfsRoot = "/sys");

// What a page needs to tell its device among several ports. The USB fields
// come from the USB device the port belongs to, texts as the device gives
// them; a port with no USB device behind it (or a platform that cannot tell)
// has 0, "" and -1.
struct SerialPortDetails {
  std::string path;          // as listSerialPorts gives it
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  std::string serialNumber;
  std::string manufacturer;
  std::string product;
  int interfaceNumber = -1;  // of the USB interface the port belongs to
  std::string driver;        // the kernel driver bound to the port's device ("ftdi_sio"); "" when unknown
};

// The same ports in the same order as listSerialPorts, with their details.
std::vector<SerialPortDetails> listSerialPortDetails(const std::string& sysfsRoot = "/sys");
