#include "platform/wide_text.h"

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
