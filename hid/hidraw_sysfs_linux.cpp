#include "hid/hidraw_sysfs_linux.h"

#include <linux/hid.h>
#include <sys/sysmacros.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "hid/report_descriptor.h"
#include "platform/sysfs_linux.h"

namespace {

const unsigned kBusUsb = 0x03;

std::string parentOf(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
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
  return static_cast<std::uint16_t>(readSysfsHexNumber(path).value_or(0) & 0xFFFF);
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
  std::optional<std::string> number;
  if (interface.empty() || device.empty() || !(number = readSysfsAttribute(interface + "/bInterfaceNumber")) ||
      !readSysfsAttribute(device + "/idVendor"))
    return false;
  facts.interfaceNumber = static_cast<int>(std::strtol(number->c_str(), nullptr, 16));
  facts.manufacturer = readSysfsAttribute(device + "/manufacturer");
  facts.product = readSysfsAttribute(device + "/product");
  facts.serialNumber = readSysfsAttribute(device + "/serial");
  facts.releaseNumber = hexAttribute(device + "/bcdDevice");
  return true;
}

}  // namespace

bool readHidrawIds(const std::string& hidrawSyspath, std::uint16_t& vendorId, std::uint16_t& productId) {
  unsigned bus = 0;
  const std::optional<std::string> hidId = readUeventValue(hidrawSyspath + "/device", "HID_ID");
  return hidId && parseHidId(*hidId, bus, vendorId, productId);
}

bool readHidrawFacts(const std::string& hidrawSyspath, HidInterfaceFacts& facts) {
  std::string hidDevice = sysfsRealPath(hidrawSyspath + "/device");
  std::optional<std::string> uevent = hidDevice.empty() ? std::nullopt : readSysfsAttribute(hidDevice + "/uevent");
  unsigned bus = 0;
  if (!uevent || !parseHidId(ueventValue(*uevent, "HID_ID").value_or(""), bus, facts.vendorId, facts.productId))
    return false;
  readUsageOfDescriptor(hidDevice, facts);
  if (bus == kBusUsb && readUsbAncestors(hidDevice, facts)) return true;
  // No USB device above (Bluetooth, I2C, uhid): the HID device's own name and
  // unique id are all there is. An empty HID_UNIQ means no serial number.
  facts.product = ueventValue(*uevent, "HID_NAME");
  std::optional<std::string> uniq = ueventValue(*uevent, "HID_UNIQ");
  if (uniq && !uniq->empty()) facts.serialNumber = uniq;
  return true;
}

bool readHidrawReportLayout(const std::string& hidrawSyspath, HidReportLayout& layout) {
  // Binary, and never longer than the kernel accepts.
  std::ifstream in(hidrawSyspath + "/device/report_descriptor", std::ios::binary);
  if (!in) return false;
  std::vector<std::uint8_t> bytes(HID_MAX_DESCRIPTOR_SIZE);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (in.bad()) return false;
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  layout = parseReportDescriptor(bytes.data(), bytes.size());
  return true;
}

std::string hidrawSyspathOfDeviceNumber(const std::string& sysfsRoot, dev_t node) {
  std::string link = sysfsRoot + "/dev/char/" + std::to_string(major(node)) + ":" + std::to_string(minor(node));
  if (sysfsLinkName(link + "/subsystem") != "hidraw") return "";
  return sysfsRealPath(link);
}
