#include "hid/hidraw_sysfs_linux.h"

#include <sys/sysmacros.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "hid/report_descriptor.h"

namespace {

const unsigned kBusUsb = 0x03;

bool readAttribute(const std::string& path, std::string& value) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  value.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) return false;
  // sysfs ends text attributes with one newline.
  if (!value.empty() && value.back() == '\n') value.pop_back();
  return true;
}

std::optional<std::string> optionalAttribute(const std::string& path) {
  std::string value;
  if (!readAttribute(path, value)) return std::nullopt;
  return value;
}

bool fileExists(const std::string& path) {
  std::ifstream in(path);
  return static_cast<bool>(in);
}

std::string realPath(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

std::string parentOf(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

// The value of KEY=value in a uevent file's text; none when absent.
std::optional<std::string> ueventValue(const std::string& uevent, const std::string& key) {
  std::istringstream lines(uevent);
  for (std::string line; std::getline(lines, line);)
    if (line.compare(0, key.size() + 1, key + "=") == 0) return line.substr(key.size() + 1);
  return std::nullopt;
}

// HID_ID is "bus:vendor:product", each in hex (vendor and product 32 bits wide;
// the USB numbers are their low 16 bits).
bool parseHidId(const std::string& text, unsigned& bus, std::uint16_t& vendorId, std::uint16_t& productId) {
  unsigned long values[3];
  const char* at = text.c_str();
  for (int i = 0; i < 3; ++i) {
    char* end = nullptr;
    values[i] = std::strtoul(at, &end, 16);
    if (end == at || (i < 2 && *end != ':') || (i == 2 && *end != '\0')) return false;
    at = end + 1;
  }
  bus = static_cast<unsigned>(values[0]);
  vendorId = static_cast<std::uint16_t>(values[1] & 0xFFFF);
  productId = static_cast<std::uint16_t>(values[2] & 0xFFFF);
  return true;
}

std::uint16_t hexAttribute(const std::string& path) {
  std::string text;
  return readAttribute(path, text) ? static_cast<std::uint16_t>(std::strtoul(text.c_str(), nullptr, 16) & 0xFFFF) : 0;
}

void readUsageOfDescriptor(const std::string& hidDevice, HidInterfaceFacts& facts) {
  // Binary: read as it is, no newline to strip.
  std::ifstream in(hidDevice + "/report_descriptor", std::ios::binary);
  if (!in) return;
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ReportDescriptorSummary summary = summarizeReportDescriptor(bytes.data(), bytes.size());
  facts.usagePage = summary.usagePage;
  facts.usage = summary.usage;
}

// A HID device made by usbhid sits under its USB interface, which sits under
// the USB device that holds the strings and the release number.
bool readUsbAncestors(const std::string& hidDevice, HidInterfaceFacts& facts) {
  std::string interface = parentOf(hidDevice);
  std::string device = parentOf(interface);
  std::string number;
  if (interface.empty() || device.empty() || !readAttribute(interface + "/bInterfaceNumber", number) ||
      !fileExists(device + "/idVendor"))
    return false;
  facts.interfaceNumber = static_cast<int>(std::strtol(number.c_str(), nullptr, 16));
  facts.manufacturer = optionalAttribute(device + "/manufacturer");
  facts.product = optionalAttribute(device + "/product");
  facts.serialNumber = optionalAttribute(device + "/serial");
  facts.releaseNumber = hexAttribute(device + "/bcdDevice");
  return true;
}

}  // namespace

bool readHidrawIds(const std::string& hidrawSyspath, std::uint16_t& vendorId, std::uint16_t& productId) {
  std::string uevent;
  unsigned bus = 0;
  return readAttribute(hidrawSyspath + "/device/uevent", uevent) &&
         parseHidId(ueventValue(uevent, "HID_ID").value_or(""), bus, vendorId, productId);
}

bool readHidrawFacts(const std::string& hidrawSyspath, HidInterfaceFacts& facts) {
  std::string hidDevice = realPath(hidrawSyspath + "/device");
  std::string uevent;
  unsigned bus = 0;
  if (hidDevice.empty() || !readAttribute(hidDevice + "/uevent", uevent) ||
      !parseHidId(ueventValue(uevent, "HID_ID").value_or(""), bus, facts.vendorId, facts.productId))
    return false;
  readUsageOfDescriptor(hidDevice, facts);
  if (bus == kBusUsb && readUsbAncestors(hidDevice, facts)) return true;
  // No USB device above (Bluetooth, I2C, uhid): the HID device's own name and
  // unique id are all there is. An empty HID_UNIQ means no serial number.
  facts.product = ueventValue(uevent, "HID_NAME");
  std::optional<std::string> uniq = ueventValue(uevent, "HID_UNIQ");
  if (uniq && !uniq->empty()) facts.serialNumber = uniq;
  return true;
}

std::string hidrawSyspathOfDeviceNumber(const std::string& sysfsRoot, dev_t node) {
  std::string link = sysfsRoot + "/dev/char/" + std::to_string(major(node)) + ":" + std::to_string(minor(node));
  std::string subsystem = realPath(link + "/subsystem");
  std::size_t slash = subsystem.find_last_of('/');
  if (subsystem.empty() || subsystem.substr(slash + 1) != "hidraw") return "";
  return realPath(link);
}
