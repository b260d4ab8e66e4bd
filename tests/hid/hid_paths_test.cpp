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

// Paths as Windows lists them for real devices, grouped by the device each
// belongs to: a receiver with a keyboard interface, a mouse interface of
// three collections and a vendor interface of two; a game controller whose
// one interface has two collections; a Bluetooth LE keyboard; Wine's own
// keyboard and mouse, whose instance parts are equal.
TEST(HidPaths, CollectionsOfOneDeviceShareTheirPhysicalDevice) {
  const char* kHid = "#{4d1e55b2-f16f-11cf-88cb-001111000030}";
  struct Case {
    std::string path;
    const char* device;
  };
  const Case cases[] = {
      {std::string("\\\\?\\hid#vid_046d&pid_c52b&mi_00#8&1d5a0b4&0&0000") + kHid,
       "HID\\VID_046D&PID_C52B&MI_00\\8&1D5A0B4&0"},
      {std::string("\\\\?\\hid#vid_046d&pid_c52b&mi_01&col01#8&2f1a6b3c&0&0000") + kHid,
       "HID\\VID_046D&PID_C52B&MI_01\\8&2F1A6B3C&0"},
      {std::string("\\\\?\\hid#vid_046d&pid_c52b&mi_01&col02#8&2f1a6b3c&0&0001") + kHid,
       "HID\\VID_046D&PID_C52B&MI_01\\8&2F1A6B3C&0"},
      {std::string("\\\\?\\hid#vid_046d&pid_c52b&mi_01&col03#8&2f1a6b3c&0&0002") + kHid,
       "HID\\VID_046D&PID_C52B&MI_01\\8&2F1A6B3C&0"},
      {std::string("\\\\?\\hid#vid_046d&pid_c52b&mi_02&col01#8&2b2f6b8&0&0000") + kHid,
       "HID\\VID_046D&PID_C52B&MI_02\\8&2B2F6B8&0"},
      {std::string("\\\\?\\hid#vid_046d&pid_c52b&mi_02&col02#8&2b2f6b8&0&0001") + kHid,
       "HID\\VID_046D&PID_C52B&MI_02\\8&2B2F6B8&0"},
      // Two controllers of one model: the same hardware part, other parents.
      {std::string("\\\\?\\hid#vid_054c&pid_0ce6&col01#7&3a7e1f0d&0&0000") + kHid,
       "HID\\VID_054C&PID_0CE6\\7&3A7E1F0D&0"},
      {std::string("\\\\?\\hid#vid_054c&pid_0ce6&col02#7&3a7e1f0d&0&0001") + kHid,
       "HID\\VID_054C&PID_0CE6\\7&3A7E1F0D&0"},
      {std::string("\\\\?\\hid#vid_054c&pid_0ce6&col01#7&11c6a2e4&0&0000") + kHid,
       "HID\\VID_054C&PID_0CE6\\7&11C6A2E4&0"},
      // The path as a notification names it, in capitals: the same device.
      {std::string("\\\\?\\HID#VID_054C&PID_0CE6&COL02#7&11C6A2E4&0&0001") + kHid,
       "HID\\VID_054C&PID_0CE6\\7&11C6A2E4&0"},
      {std::string("\\\\?\\hid#{00001812-0000-1000-8000-00805f9b34fb}_dev_vid&02046d_pid&b342_rev&0007_"
                   "f2c3e4a5b6d7&col01#9&2c5d7a1&0&0000") + kHid,
       "HID\\{00001812-0000-1000-8000-00805F9B34FB}_DEV_VID&02046D_PID&B342_REV&0007_F2C3E4A5B6D7\\9&2C5D7A1&0"},
      {std::string("\\\\?\\hid#vid_845e&pid_0001#0&0000&0&0") + kHid, "HID\\VID_845E&PID_0001\\0&0000&0"},
      {std::string("\\\\?\\hid#vid_845e&pid_0002#0&0000&0&0") + kHid, "HID\\VID_845E&PID_0002\\0&0000&0"},
      // Not an interface path of that form.
      {"/dev/hidraw0", ""},
      {"\\\\?\\hid#vid_1209&pid_0001#{4d1e55b2-f16f-11cf-88cb-001111000030}", ""},
      {"\\\\?\\hid#vid_1209&pid_0001#0000#{4d1e55b2-f16f-11cf-88cb-001111000030}", ""},
      {"\\\\?\\#vid_1209#1&2&3#{4d1e55b2}", ""},
      {"\\\\?\\hid#vid_1209#1&2&3#{4d1e55b2}#extra", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(physicalDeviceOfInterfacePath(c.path), c.device) << c.path;
}
