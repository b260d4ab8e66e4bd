#include "serial/device_instance_ids.h"

#include <cstdlib>
#include <optional>

namespace {

char upperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string upper(std::string text) {
  for (char& c : text) c = upperAscii(c);
  return text;
}

struct InstanceId {
  std::string enumerator;
  std::string devicePart;  // in capitals
  std::string instancePart;
};

std::optional<InstanceId> split(const std::string& id) {
  const std::string::size_type first = id.find('\\');
  const std::string::size_type second = first == std::string::npos ? first : id.find('\\', first + 1);
  if (second == std::string::npos || first == 0) return std::nullopt;
  return InstanceId{upper(id.substr(0, first)), upper(id.substr(first + 1, second - first - 1)), id.substr(second + 1)};
}

// The hex number after `key` ("VID_", "PID_", "MI_") at the start of one of
// the device part's fields, which "&" (USB) or "+" (FTDI's bus) separate.
std::optional<unsigned long> field(const std::string& devicePart, const std::string& key) {
  std::string::size_type at = 0;
  while (at <= devicePart.size()) {
    if (devicePart.compare(at, key.size(), key) == 0) {
      const char* digits = devicePart.c_str() + at + key.size();
      char* end = nullptr;
      const unsigned long value = std::strtoul(digits, &end, 16);
      if (end != digits && (*end == '\0' || *end == '&' || *end == '+')) return value;
    }
    const std::string::size_type next = devicePart.find_first_of("&+", at);
    if (next == std::string::npos) break;
    at = next + 1;
  }
  return std::nullopt;
}

}  // namespace

void readUsbIdentity(const std::vector<std::string>& instanceIds, SerialPortDetails& details) {
  bool named = false;
  std::optional<unsigned long> interfaceNumber;
  for (const std::string& text : instanceIds) {
    const std::optional<InstanceId> id = split(text);
    if (!id) continue;
    const std::optional<unsigned long> vendor = field(id->devicePart, "VID_");
    const std::optional<unsigned long> product = field(id->devicePart, "PID_");
    if (vendor && product && !named && (id->enumerator == "USB" || id->enumerator == "FTDIBUS")) {
      details.vendorId = static_cast<std::uint16_t>(*vendor & 0xFFFF);
      details.productId = static_cast<std::uint16_t>(*product & 0xFFFF);
      named = true;
    }
    if (id->enumerator != "USB" || !vendor) continue;
    if (const std::optional<unsigned long> number = field(id->devicePart, "MI_")) {
      if (!interfaceNumber) interfaceNumber = number;
      continue;
    }
    // The USB device itself: its instance part is its serial number when
    // it has one Windows could take.
    if (id->instancePart.find('&') == std::string::npos) details.serialNumber = id->instancePart;
    details.interfaceNumber = static_cast<int>(interfaceNumber.value_or(0));
    return;
  }
  if (interfaceNumber) details.interfaceNumber = static_cast<int>(*interfaceNumber);
}

std::string productOfFriendlyName(const std::string& friendlyName, const std::string& portName) {
  const std::string suffix = " (" + portName + ")";
  if (friendlyName.size() > suffix.size() &&
      upper(friendlyName.substr(friendlyName.size() - suffix.size())) == upper(suffix))
    return friendlyName.substr(0, friendlyName.size() - suffix.size());
  return friendlyName;
}
