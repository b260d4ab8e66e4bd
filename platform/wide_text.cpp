#include "platform/wide_text.h"

#include <cstdint>
#include <iterator>

#include <utf8.h>

std::wstring wideFromUtf8(const std::string& text) {
  std::string valid;
  utf8::replace_invalid(text.begin(), text.end(), std::back_inserter(valid));
  std::wstring wide;
  // wchar_t is UTF-32 on Linux and UTF-16 on Windows.
  if constexpr (sizeof(wchar_t) == 4) {
    utf8::utf8to32(valid.begin(), valid.end(), std::back_inserter(wide));
  } else {
    utf8::utf8to16(valid.begin(), valid.end(), std::back_inserter(wide));
  }
  return wide;
}

namespace {

// utfcpp's utf16to8 throws at the first lone surrogate and gives nothing of
// the text; here it costs one character.
template <typename Unit>
std::string utf8FromUnits(const Unit* text, std::size_t length) {
  std::string utf8;
  utf8.reserve(length);
  auto out = std::back_inserter(utf8);
  for (std::size_t at = 0; at < length; ++at) {
    const std::uint32_t unit = static_cast<char16_t>(text[at]);
    const std::uint32_t next = at + 1 < length ? static_cast<char16_t>(text[at + 1]) : 0;
    if (unit >= 0xD800 && unit < 0xDC00 && next >= 0xDC00 && next < 0xE000) {
      utf8::append(0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00), out);
      ++at;
    } else if (unit >= 0xD800 && unit < 0xE000) {
      utf8::append(0xFFFD, out);
    } else {
      utf8::append(unit, out);
    }
  }
  return utf8;
}

}  // namespace

std::string utf8FromUtf16(const char16_t* text, std::size_t length) { return utf8FromUnits(text, length); }

std::string utf8FromRegistryText(const unsigned char* data, std::size_t bytes) {
  std::u16string text;
  for (std::size_t at = 0; at + 1 < bytes; at += 2) {
    const char16_t unit = static_cast<char16_t>(data[at] | (data[at + 1] << 8));
    if (unit == 0) break;
    text.push_back(unit);
  }
  return utf8FromUnits(text.data(), text.size());
}

#ifdef _WIN32
std::string utf8FromUtf16(const wchar_t* text, std::size_t length) { return utf8FromUnits(text, length); }
#endif
