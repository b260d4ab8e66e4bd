// Device strings of hid_list: the layer's wide text (UTF-32 here) to UTF-8.

#include <gtest/gtest.h>

#include "hid/hid_device_description.h"
#include "host/json_convert.h"

namespace {

TEST(WideTextToUtf8, ConvertsEveryPlaneAndRefusesWhatIsNotUnicode) {
  struct Case {
    std::wstring text;
    std::string utf8;
  };
  const Case valid[] = {
      {L"", ""},
      {L"Korvane 2", "Korvane 2"},
      {std::wstring(1, static_cast<wchar_t>(0xDC)), "\xC3\x9C"},
      {std::wstring(1, static_cast<wchar_t>(0x20AC)), "\xE2\x82\xAC"},
      {std::wstring(1, static_cast<wchar_t>(0x1F600)), "\xF0\x9F\x98\x80"},
  };
  for (const Case& c : valid) EXPECT_EQ(wideTextToUtf8(c.text.c_str()), c.utf8);
  EXPECT_EQ(wideTextToUtf8(nullptr), "");

  for (const unsigned invalid : {0xD800u, 0xDFFFu, 0x110000u}) {
    const std::wstring text = {L'A', static_cast<wchar_t>(invalid)};
    EXPECT_THROW(wideTextToUtf8(text.c_str()), ConversionError) << std::hex << invalid;
  }
}

}  // namespace
