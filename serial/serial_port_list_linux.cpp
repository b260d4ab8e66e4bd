#include "serial/serial_port_list.h"
#include "serial/serial_device_rule_linux.h"
#include "serial/serial_port_tty_linux.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace fs = std::filesystem;

namespace {

// The first line of a sysfs attribute without its line end; "" when unreadable.
std::string readAttribute(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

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
bool isPlaceholderUart(const fs::path& tty) {
  std::error_code ec;
  if (!fs::exists(tty / "type", ec)) return false;
  return readAttribute(tty / "type") == "0";
}

// The one rule for what counts as a serial port: "serial_list" offers these
// ttys, and a page may open them.
bool isSerialPortTty(const fs::path& tty) { return hasDriverBehind(tty) && !isPlaceholderUart(tty); }

// The node name udev would create, from DEVNAME in uevent (it may name a
// subdirectory of /dev); the tty's own name when uevent lacks it.
std::string deviceNodePath(const fs::path& tty) {
  std::ifstream in(tty / "uevent");
  std::string line;
  const std::string key = "DEVNAME=";
  while (std::getline(in, line)) {
    if (line.compare(0, key.size(), key) == 0 && line.size() > key.size()) return "/dev/" + line.substr(key.size());
  }
  return "/dev/" + tty.filename().string();
}

}  // namespace

std::vector<SerialPortTty> listSerialPortTtys(const std::string& sysfsRoot) {
  std::vector<SerialPortTty> ports;
  std::error_code ec;
  fs::directory_iterator entry(fs::path(sysfsRoot) / "class" / "tty", ec);
  if (ec) return ports;
  for (const fs::directory_iterator end; !ec && entry != end; entry.increment(ec)) {
    const fs::path tty = entry->path();
    if (!isSerialPortTty(tty)) continue;
    // /sys/class/tty holds links; the class device's own path is the one
    // the kernel's device events name.
    std::error_code resolved;
    ports.push_back({deviceNodePath(tty), fs::canonical(tty, resolved).string()});
  }
  return ports;
}

std::string serialPortNodeOfTty(const std::string& ttySyspath) {
  return isSerialPortTty(ttySyspath) ? deviceNodePath(ttySyspath) : std::string();
}

std::vector<std::string> listSerialPorts(const std::string& sysfsRoot) {
  std::vector<std::string> ports;
  for (const SerialPortTty& port : listSerialPortTtys(sysfsRoot)) ports.push_back(port.node);
  // std::string compares bytes as unsigned char: a textual, byte-wise order.
  std::sort(ports.begin(), ports.end());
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
  std::error_code ec;
  const fs::path subsystem = fs::read_symlink(node / "subsystem", ec);
  if (!ec) {
    if (subsystem.filename() != "tty") return "not a serial port";
    if (!isSerialPortTty(node)) return "a terminal without a serial device behind it";
    return std::string();
  }
  // Pseudo-terminal slaves have no sysfs entry; their major is "pts".
  if (!isCharacterMajorOf(major, "pts", roots.proc + "/devices")) return "not a serial port";
  if (isControllingTerminal(device, roots.proc)) return "a pseudo-terminal in use as a controlling terminal";
  return std::string();
}
