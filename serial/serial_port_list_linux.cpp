#include "serial/serial_port_list.h"
#include "serial/serial_device_rule_linux.h"
#include "serial/serial_port_tty_linux.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>
#include <utility>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "platform/sysfs_linux.h"

namespace fs = std::filesystem;

namespace {

// Virtual consoles, /dev/tty, /dev/console, ptmx and legacy pseudo-terminals
// live under /sys/devices/virtual and have no device link; a serial port's tty
// links to the UART, USB interface or platform device that its driver bound.
bool hasDriverBehind(const fs::path& tty) {
  std::error_code ec;
  return fs::exists(tty / "device" / "driver", ec);
}

// The 8250 driver registers as many ports as it was built for (ttyS0-ttyS31
// and so on) whether or not a UART answered the probe; those have type 0
// (PORT_UNKNOWN), and any use of them fails with EIO.
bool isPlaceholderUart(const fs::path& tty) { return readSysfsAttribute((tty / "type").string()) == "0"; }

// The one rule for what counts as a serial port: "serial_list" offers these
// ttys, and a page may open them.
bool isSerialPortTty(const fs::path& tty) { return hasDriverBehind(tty) && !isPlaceholderUart(tty); }

// The node name udev would create, from DEVNAME in uevent (it may name a
// subdirectory of /dev); the tty's own name when uevent lacks it.
std::string deviceNodePath(const fs::path& tty) {
  const std::optional<std::string> name = readUeventValue(tty.string(), "DEVNAME");
  if (name && !name->empty()) return "/dev/" + *name;
  return "/dev/" + tty.filename().string();
}

// Where a USB serial port sits: a USB device (idVendor, the strings) holds
// interfaces (bInterfaceNumber); the tty's device is the interface itself
// (cdc_acm) or a port device below it (the usb-serial drivers). The nearest
// ancestor with idVendor is the port's USB device; a hub above it is not.
void readUsbAncestry(const std::string& sysfsRoot, const fs::path& tty, SerialPortDetails& details) {
  const std::string top = sysfsRealPath(sysfsRoot + "/devices");
  if (top.empty()) return;
  std::string at = sysfsRealPath((tty / "device").string());
  std::optional<unsigned long> interfaceNumber;
  // Up to, not including, the devices directory itself.
  while (at.size() > top.size() && at.compare(0, top.size() + 1, top + "/") == 0) {
    if (!interfaceNumber) interfaceNumber = readSysfsHexNumber(at + "/bInterfaceNumber");
    const std::optional<unsigned long> vendor = readSysfsHexNumber(at + "/idVendor");
    if (vendor) {
      details.vendorId = static_cast<std::uint16_t>(*vendor & 0xFFFF);
      details.productId = static_cast<std::uint16_t>(readSysfsHexNumber(at + "/idProduct").value_or(0) & 0xFFFF);
      details.serialNumber = readSysfsAttribute(at + "/serial").value_or("");
      details.manufacturer = readSysfsAttribute(at + "/manufacturer").value_or("");
      details.product = readSysfsAttribute(at + "/product").value_or("");
      if (interfaceNumber) details.interfaceNumber = static_cast<int>(*interfaceNumber);
      return;
    }
    at = fs::path(at).parent_path().string();
  }
}

// The driver that knows the port's hardware. Since Linux 6.5 a UART's tty
// hangs below two devices of the serial core's own (bus "serial-base",
// drivers "port" and "ctrl"), which say nothing about the hardware: the
// driver meant is the one bound above them.
std::string driverName(const fs::path& tty) {
  fs::path at = sysfsRealPath((tty / "device").string());
  while (at.has_relative_path() && sysfsLinkName((at / "subsystem").string()) == "serial-base") at = at.parent_path();
  return at.has_relative_path() ? sysfsLinkName((at / "driver").string()) : std::string();
}

}  // namespace

// The one walk all listings make (the device watcher's too), so that they
// always agree.
std::vector<SerialPortTty> listSerialPortTtys(const std::string& sysfsRoot) {
  std::vector<SerialPortTty> ports;
  std::error_code ec;
  fs::directory_iterator entry(fs::path(sysfsRoot) / "class" / "tty", ec);
  if (ec) return ports;
  for (const fs::directory_iterator end; !ec && entry != end; entry.increment(ec)) {
    const fs::path tty = entry->path();
    if (isSerialPortTty(tty)) ports.push_back({deviceNodePath(tty), tty});
  }
  // std::string compares bytes as unsigned char: a textual, byte-wise order.
  std::stable_sort(ports.begin(), ports.end(),
                   [](const SerialPortTty& a, const SerialPortTty& b) { return a.path < b.path; });
  return ports;
}

std::string serialPortNodeOfTty(const std::string& ttySyspath) {
  return isSerialPortTty(ttySyspath) ? deviceNodePath(ttySyspath) : std::string();
}

std::vector<std::string> listSerialPorts(const std::string& sysfsRoot) {
  std::vector<std::string> ports;
  for (SerialPortTty& port : listSerialPortTtys(sysfsRoot)) ports.push_back(std::move(port.path));
  return ports;
}

std::vector<SerialPortDetails> listSerialPortDetails(const std::string& sysfsRoot) {
  std::vector<SerialPortDetails> ports;
  for (const SerialPortTty& port : listSerialPortTtys(sysfsRoot)) {
    SerialPortDetails details;
    details.path = port.path;
    details.driver = driverName(port.tty);
    readUsbAncestry(sysfsRoot, port.tty, details);
    ports.push_back(std::move(details));
  }
  return ports;
}

namespace {

// The majors /proc/devices lists for `driver` among the character devices.
bool isCharacterMajorOf(unsigned major, const std::string& driver, const std::string& procDevices) {
  std::ifstream in(procDevices);
  std::string line;
  bool inCharacterSection = false;
  while (std::getline(in, line)) {
    if (line == "Character devices:") {
      inCharacterSection = true;
      continue;
    }
    if (line == "Block devices:") break;
    if (!inCharacterSection) continue;
    std::istringstream fields(line);
    unsigned listedMajor = 0;
    std::string name;
    if (fields >> listedMajor >> name && listedMajor == major && name == driver) return true;
  }
  return false;
}

}  // namespace

std::string whyNotASerialPort(dev_t device, const SystemRoots& roots) {
  const unsigned major = ::major(device);
  const unsigned minor = ::minor(device);
  // The device's own directory, the one /sys/class/tty links to for a tty.
  const fs::path node = fs::path(roots.sysfs) / "dev" / "char" / (std::to_string(major) + ":" + std::to_string(minor));
  const std::string subsystem = sysfsLinkName((node / "subsystem").string());
  if (!subsystem.empty()) {
    if (subsystem != "tty") return "not a serial port";
    if (!isSerialPortTty(node)) return "a terminal without a serial device behind it";
    return std::string();
  }
  // Pseudo-terminal slaves have no sysfs entry; their major is "pts".
  if (!isCharacterMajorOf(major, "pts", roots.proc + "/devices")) return "not a serial port";
  if (isControllingTerminal(device, roots.proc)) return "a pseudo-terminal in use as a controlling terminal";
  return std::string();
}
