// Device strings of hid_list: the layer's wide text (UTF-32 on Linux, UTF-16
// on Windows) to UTF-8.

#include <vector>

#include <gtest/gtest.h>

#include "hid/hid_device_description.h"
#include "channel/json_convert.h"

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
      {L"\U0001F600", "\xF0\x9F\x98\x80"},  // one unit, or a surrogate pair
  };
  for (const Case& c : valid) EXPECT_EQ(wideTextToUtf8(c.text.c_str()), c.utf8);
  EXPECT_EQ(wideTextToUtf8(nullptr), "");

  // Unpaired surrogates, and a value beyond Unicode where a unit can hold one.
  std::vector<unsigned> invalidUnits = {0xD800u, 0xDFFFu};
  if (sizeof(wchar_t) == 4) invalidUnits.push_back(0x110000u);
  for (const unsigned invalid : invalidUnits) {
    const std::wstring text = {L'A', static_cast<wchar_t>(invalid)};
    EXPECT_THROW(wideTextToUtf8(text.c_str()), ConversionError) << std::hex << invalid;
  }
}

}  // namespace
