// The HID commands of KorvaneDeviceHost.exe under Wine, over real pipes,
// against Wine's own HID devices (vendor 0x845E: a mouse, product 1, and a
// keyboard, product 2). Wine lets a program open them, Windows does not
// (it keeps keyboards and mice to itself), and the host refuses them on both.

#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <json/value.h>

#include "hid/command_client.h"
#include "serial/host_session.h"

namespace {

const char kWineDevices[] = R"(["hid_list",33886,0])";

Json::Value listWineDevices(CommandClient& client) { return HostSession::parse(client.result(kWineDevices)); }

TEST(HidCommandsWine, ListsWinesDevicesWithEveryField) {
  CommandClient client;
  const Json::Value devices = listWineDevices(client);
  ASSERT_EQ(devices.size(), 2u) << HostSession::text(devices);
  struct Expected {
    unsigned product;
    unsigned usage;
    const char* name;
  };
  const Expected expected[] = {{1, 2, "Wine HID mouse"}, {2, 6, "Wine HID keyboard"}};
  for (Json::ArrayIndex i = 0; i < devices.size(); ++i) {
    const Json::Value& device = devices[i];
    SCOPED_TRACE(HostSession::text(device));
    EXPECT_EQ(device.getMemberNames().size(), 11u);
    EXPECT_EQ(device["vendor_id"].asUInt(), 33886u);
    EXPECT_EQ(device["product_id"].asUInt(), expected[i].product);
    EXPECT_EQ(device["product_string"], expected[i].name);
    EXPECT_EQ(device["manufacturer_string"], "The Wine Project");
    EXPECT_EQ(device["serial_number"], "0000");
    EXPECT_EQ(device["release_number"].asUInt(), 0u);
    EXPECT_EQ(device["usage_page"].asUInt(), 1u);
    EXPECT_EQ(device["usage"].asUInt(), expected[i].usage);
    EXPECT_EQ(device["interface_number"].asInt(), -1);
    EXPECT_EQ(device["locked"].asInt(), 0);
    EXPECT_EQ(device["path"].asString().rfind("\\\\?\\hid#vid_845e&pid_000", 0), 0u);
  }
  // Only the low 16 bits of the vendor number count; a product filters too.
  EXPECT_EQ(HostSession::parse(client.result("[\"hid_list\",99422,2]")).size(), 1u);
  EXPECT_EQ(client.result("[\"hid_list\",33886,3]"), "[]");
  EXPECT_EQ(client.host.waitExit(), 0);
}

// Wine's mouse and keyboard are two devices. Wine 8 cannot name a device
// node's parent, so the names come from the paths (hid_paths_test.cpp).
TEST(HidCommandsWine, DeviceIdsKeepWinesMouseAndKeyboardApart) {
  CommandClient client;
  const Json::Value devices = listWineDevices(client);
  ASSERT_EQ(devices.size(), 2u);
  const Json::Value ids = HostSession::parse(client.result(R"(["hid_device_ids",33886,0])"));
  ASSERT_EQ(ids.size(), 2u) << HostSession::text(ids);
  EXPECT_EQ(ids[devices[0]["path"].asString()], "HID\\VID_845E&PID_0001\\0&0000&0");
  EXPECT_EQ(ids[devices[1]["path"].asString()], "HID\\VID_845E&PID_0002\\0&0000&0");
  EXPECT_EQ(client.result(R"(["hid_device_ids",33886,3])"), "{}");
  EXPECT_EQ(client.host.waitExit(), 0);
}

// Windows decides access by device class, not by user: every listed path
// answers true, the keyboard and mouse too (opening them is what fails).
TEST(HidCommandsWine, AccessIsTrueForEveryListedPath) {
  CommandClient client;
  const Json::Value devices = listWineDevices(client);
  ASSERT_EQ(devices.size(), 2u);
  const Json::Value access = HostSession::parse(client.result(R"(["hid_access",33886,0])"));
  ASSERT_EQ(access.size(), 2u) << HostSession::text(access);
  for (const Json::Value& device : devices) EXPECT_EQ(access[device["path"].asString()], true);
  EXPECT_EQ(client.host.waitExit(), 0);
}

// Watching on Windows: the answers as on Linux; Wine's own devices present
// at the start raise nothing, and a stop ends it.
TEST(HidCommandsWine, WatchesDevicesAndStops) {
  CommandClient client;
  const std::pair<const char*, const char*> conversation[] = {
      {R"(["device_watch_stop"])", "true"},
      {R"(["device_watch_start"])", "true"},
      {R"(["device_watch_start"])", "true"},
      {R"(["version"])", R"("2.1.2.1")"},
      {R"(["device_watch_stop"])", "true"},
      {R"(["device_watch_start"])", "true"},
  };
  // Any event would come before a reply and fail the reply's check.
  for (const auto& [call, expected] : conversation) EXPECT_EQ(client.result(call), expected) << call;
  EXPECT_EQ(client.host.waitExit(), 0);
  EXPECT_EQ(client.host.log().find("Cannot watch devices"), std::string::npos) << client.host.log();
}

// Wine lets a program open its keyboard and mouse; the host refuses them as
// it refuses them everywhere (Windows itself keeps them to itself), from the
// collection the system describes. Opening, locking and receiving are tested
// on a vendor device in the device lab (devices_wine_lab_test.cpp).
TEST(HidCommandsWine, RefusesWinesKeyboardAndMouse) {
  CommandClient client;
  const Json::Value devices = listWineDevices(client);
  ASSERT_EQ(devices.size(), 2u);
  for (const Json::Value& device : devices) {
    const std::string path = device["path"].asString();
    EXPECT_EQ(client.result("[\"hid_open_raw\"," + ::quoted(path) + "]"), "false") << path;
    EXPECT_TRUE(client.host.waitForLog("Cannot open HID device " + path +
                                       ": it is a keyboard, mouse or system control (top-level collection usage 0x0001000" +
                                       std::to_string(device["usage"].asUInt()) + ")"))
        << client.host.log();
    EXPECT_EQ(client.result("[\"read_raw\"," + ::quoted(path) + ",65,0]"), "null");
  }
  // Still listed, unlocked, and described.
  EXPECT_EQ(listWineDevices(client), devices);
  const Json::Value collections =
      HostSession::parse(client.result("[\"hid_collections\"," + ::quoted(devices[1]["path"].asString()) + "]"));
  ASSERT_EQ(collections.size(), 1u);
  EXPECT_EQ(collections[0]["usagePage"].asUInt(), 1u);
  EXPECT_EQ(collections[0]["usage"].asUInt(), 6u);
  EXPECT_EQ(client.host.waitExit(), 0);
}

TEST(HidCommandsWine, OpensNothingButPresentHidInterfaces) {
  CommandClient client;
  const std::string keyboard = listWineDevices(client)[1]["path"].asString();
  // Every one of these CreateFile would open: files, devices, a pipe, a port.
  for (const std::string& path : {
           std::string("C:\\windows\\win.ini"), std::string("\\\\.\\NUL"), std::string("NUL"),
           std::string("\\\\.\\pipe\\korvane"), std::string("\\\\.\\C:"), std::string("COM1"),
           std::string("/dev/null"), keyboard + "\\x", keyboard.substr(1), std::string(""),
       }) {
    EXPECT_EQ(client.result("[\"hid_open_raw\"," + ::quoted(path) + "]"), "false") << path;
    EXPECT_EQ(client.result("[\"close\"," + ::quoted(path) + "]"), "null") << path;
  }
  EXPECT_EQ(client.host.waitExit(), 0);
}

}  // namespace
