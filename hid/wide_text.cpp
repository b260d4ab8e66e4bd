#include "hid/wide_text.h"

#include <iterator>

#include <utf8.h>

static_assert(sizeof(wchar_t) == 4, "wide text is UTF-32 here");

std::wstring wideFromUtf8(const std::string& text) {
  std::string valid;
  utf8::replace_invalid(text.begin(), text.end(), std::back_inserter(valid));
  std::wstring wide;
  utf8::utf8to32(valid.begin(), valid.end(), std::back_inserter(wide));
  return wide;
}
