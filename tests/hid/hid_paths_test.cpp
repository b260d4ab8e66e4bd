// Windows device interface paths: the interface number in them, and how they
// compare. Text rules only, so they run on every platform.

#include "hid/hid_paths.h"

#include <gtest/gtest.h>

namespace {

TEST(HidPaths, InterfaceNumberFollowsMi) {
  struct Case {
    const char* path;
    int number;
  };
  const Case cases[] = {
      {"\\\\?\\hid#vid_046d&pid_c52b&mi_02#7&1a2b3c&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}", 2},
      {"\\\\?\\hid#vid_1209&pid_0001&mi_0a&col01#8&3f&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}", 10},
      {"\\\\?\\hid#vid_845e&pid_0001#0&0000&0&0#{4d1e55b2-f16f-11cf-88cb-001111000030}", -1},
      {"\\\\?\\HID#VID_046D&PID_C52B&MI_02#7&1A2B3C", -1},  // "&MI_" in capitals is no match
      {"x&mi_zz#", -1},  // no hex digit after it
      {"x&mi_", -1},
      {"x&mi_3&mi_4", 3},  // the first one
      {"x&mi_ff", 255},
      {"", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(interfaceNumberOfPath(c.path), c.number) << c.path;
}

TEST(HidPaths, CompareWithoutLetterCase) {
  const std::string path = "\\\\?\\hid#vid_845e&pid_0002#0&0000&0&0#{4d1e55b2-f16f-11cf-88cb-001111000030}";
  EXPECT_TRUE(samePathIgnoringCase(path, path));
  EXPECT_TRUE(samePathIgnoringCase(path, "\\\\?\\HID#VID_845E&PID_0002#0&0000&0&0#{4D1E55B2-F16F-11CF-88CB-001111000030}"));
  EXPECT_FALSE(samePathIgnoringCase(path, path + "x"));
  EXPECT_FALSE(samePathIgnoringCase(path, path.substr(0, path.size() - 1)));
  EXPECT_FALSE(samePathIgnoringCase("a#b", "a#c"));
  // Only ASCII letters fold: other bytes must match exactly.
  EXPECT_FALSE(samePathIgnoringCase("\xc3\xa9", "\xc3\x89"));
  EXPECT_FALSE(samePathIgnoringCase("[", "{"));
}

}  // namespace
