#pragma once
// What the portable part of the HID layer asks of the platform, and the
// facts it gets back. Implemented per platform (hid_*_linux.cpp, hid_*_win.cpp).

#include <cstdint>
#include <string>
#include <vector>

#include <optional>

#include "hid/hid_api.h"
#include "hid/hid_report_layout.h"

// One HID interface present now, as cheaply as the platform can list it.
struct PresentHidInterface {
  std::string path;      // what hid_open_path opens: "/dev/hidraw3", or a device interface path on Windows
  std::string identity;  // names the device behind `path`: changes when another device takes the path
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
};

// The descriptive facts of an interface, read when the cache first meets it.
// Strings are UTF-8 as the device gave them; none when it gave none.
struct HidInterfaceFacts {
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  std::uint16_t releaseNumber = 0;
  std::optional<std::string> serialNumber;
  std::optional<std::string> manufacturer;
  std::optional<std::string> product;
  std::uint16_t usagePage = 0;
  std::uint16_t usage = 0;
  int interfaceNumber = -1;
};

// Binds the platform's HID library (hid.dll on Windows); false when it is
// missing or incomplete. hid_init and hid_exit keep the bound state.
bool bindHidLibrary();
void releaseHidLibrary();

// Every HID interface present, in the platform's order. Never opens a device
// for I/O.
std::vector<PresentHidInterface> listPresentHidInterfaces();

// Reads the facts of a listed interface; false when it has gone.
bool readHidInterfaceFacts(const PresentHidInterface& interface, HidInterfaceFacts& facts);

// The physical device that the listed interface at `path` belongs to: the
// same text for every interface of one device, so a page can show one
// device with its collections. Linux: the sysfs path of the hidraw node's
// HID device (one node per HID device, so one path each). Windows: the
// device instance ID of the parent of the collection's device node. "" when
// it cannot be told (the device has gone). Main thread.
std::string hidPhysicalDeviceId(const std::string& path);

// Whether this process may open the listed interface at `path` for reading
// and writing, asked of the system without opening it. Linux: the hidraw
// node's permissions (a udev rule gives them to the user at the seat; see
// udev/). Windows decides per device class, not per user, and says so only
// when a program opens a device: true. Main thread.
bool hidInterfaceOpensForUser(const std::string& path);

// Names the device behind an open record, whatever path opened it (a link,
// "/dev//hidraw0", a relative path): the same for two records of one device.
std::string openHidDeviceId(hid_device* device);

// Whether the system has taken the device behind an open record away: on
// Windows a request to remove it (Safely remove, disabling it, a driver
// update) closes its handle, and every operation then fails. Never on Linux,
// where an unplugged node fails its reads. The record still needs hid_close.
// Any thread.
bool hidDeviceRemoved(hid_device* device);

// The collections and reports of an open interface: its report descriptor
// parsed on Linux, the system's parsed capabilities on Windows (which gives
// no descriptor). False when they cannot be read.
bool readOpenHidReportLayout(hid_device* device, HidReportLayout& layout);

// The same for the interface at `path`, open or not, without opening it for
// I/O. False when `path` names no HID interface (on Linux: no hidraw node)
// or its layout cannot be read.
bool readHidReportLayoutOfPath(const std::string& path, HidReportLayout& layout);

// Sends one output report, report number byte first: exactly `length` bytes
// where the system takes any length (Linux), zero-padded to the interface's
// output report length where it takes only that (Windows, as hid_write).
// Bytes sent, report number byte included, or -1 with the device's error
// text recorded.
int writeOutputReportExactly(hid_device* device, const unsigned char* data, std::size_t length);
