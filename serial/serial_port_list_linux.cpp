#include "serial/serial_port_list.h"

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

std::vector<std::string> listSerialPorts(const std::string& sysfsRoot) {
  std::vector<std::string> ports;
  std::error_code ec;
  fs::directory_iterator entry(fs::path(sysfsRoot) / "class" / "tty", ec);
  if (ec) return ports;
  for (const fs::directory_iterator end; !ec && entry != end; entry.increment(ec)) {
    const fs::path tty = entry->path();
    if (hasDriverBehind(tty) && !isPlaceholderUart(tty)) ports.push_back(deviceNodePath(tty));
  }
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

bool isTerminalDeviceNode(const std::string& path, const std::string& sysfsRoot, const std::string& procDevices) {
  struct stat node {};
  if (::stat(path.c_str(), &node) != 0 || !S_ISCHR(node.st_mode)) return false;
  const unsigned major = ::major(node.st_rdev);
  const unsigned minor = ::minor(node.st_rdev);
  std::error_code ec;
  const fs::path subsystem = fs::read_symlink(
      fs::path(sysfsRoot) / "dev" / "char" / (std::to_string(major) + ":" + std::to_string(minor)) / "subsystem", ec);
  if (!ec) return subsystem.filename() == "tty";
  return isCharacterMajorOf(major, "pts", procDevices);
}
