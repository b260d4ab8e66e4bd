#include "hid/hid_device_description.h"

#include <cstdint>
#include <iterator>

#include <utf8.h>

#include "channel/json_convert.h"

namespace {

template <typename Utf16Unit>
void appendUtf16(const Utf16Unit* text, std::size_t length, std::string& utf8Text) {
  utf8::utf16to8(text, text + length, std::back_inserter(utf8Text));
}

void appendUtf32(const wchar_t* text, std::size_t length, std::string& utf8Text) {
  for (std::size_t i = 0; i < length; ++i) {
    utf8::append(static_cast<std::uint32_t>(text[i]), std::back_inserter(utf8Text));
  }
}

Json::Value unsignedMember(unsigned short value) { return Json::Value(static_cast<Json::UInt>(value)); }

}  // namespace

std::string wideTextToUtf8(const wchar_t* text) {
  std::string utf8Text;
  if (text == nullptr) return utf8Text;
  const std::size_t length = wcslen(text);
  try {
    // wchar_t is UTF-32 on Linux and UTF-16 where it is 16 bits wide.
    if constexpr (sizeof(wchar_t) == 4) {
      appendUtf32(text, length, utf8Text);
    } else {
      appendUtf16(text, length, utf8Text);
    }
  } catch (const utf8::exception&) {
    // An unpaired surrogate or a value beyond U+10FFFF.
    throw ConversionError("Device string is not valid Unicode");
  }
  return utf8Text;
}

Json::Value describeHIDDevice(const hid_device_info& device, bool locked) {
  Json::Value description(Json::objectValue);
  description["path"] = device.path == nullptr ? std::string() : std::string(device.path);
  description["vendor_id"] = unsignedMember(device.vendor_id);
  description["product_id"] = unsignedMember(device.product_id);
  description["serial_number"] = wideTextToUtf8(device.serial_number);
  description["release_number"] = unsignedMember(device.release_number);
  description["manufacturer_string"] = wideTextToUtf8(device.manufacturer_string);
  description["product_string"] = wideTextToUtf8(device.product_string);
  description["usage_page"] = unsignedMember(device.usage_page);
  description["usage"] = unsignedMember(device.usage);
  description["interface_number"] = Json::Value(device.interface_number);
  // A number, not a JSON boolean: pages compare it with 0 and 1.
  description["locked"] = Json::Value(locked ? 1 : 0);
  return description;
}
