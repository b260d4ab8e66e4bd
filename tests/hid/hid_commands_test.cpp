// The HID commands through the real binary where no device is needed: paths
// that name no open device, and arguments that do not convert.

#include <gtest/gtest.h>

#include "command_client.h"

namespace {

TEST(HidCommands, DevicePathsNeverOpenedAnswerNullWithoutLookingFurther) {
  CommandClient client;
  // The other elements would not convert: they must not be looked at.
  for (const char* request : {
           "[\"read_raw\",\"/dev/hidraw0\",\"64\",[1]]",
           "[\"write_raw\",\"/dev/hidraw0\",5]",
           "[\"set_nonblocking\",\"/dev/hidraw0\",\"1\"]",
           "[\"send_feature_report_raw\",\"/dev/hidraw0\",{}]",
           "[\"get_feature_report_raw\",\"/dev/hidraw0\",-1]",
           "[\"get_feature_report_raw\",\"/dev/hidraw0\",65,\"3\"]",
           "[\"hid_recv_start\",\"/dev/hidraw0\",[1]]",
           "[\"hid_recv_stop\",\"/dev/hidraw0\",{}]",
           "[\"hid_recv_start\"]",
           "[\"hid_recv_counts\",\"/dev/hidraw0\",[1]]",
           "[\"close\",\"/dev/hidraw0\"]",
           "[\"read_raw\"]",
           "[\"hid_send_report\",\"/dev/hidraw0\",-1,5]",
           "[\"hid_send_feature_report\",\"/dev/hidraw0\",\"x\",[]]",
           "[\"hid_receive_feature_report\",\"/dev/hidraw0\",{}]",
           "[\"hid_send_report\"]",
           "[\"hid_receive_feature_report\"]",
       }) {
    EXPECT_EQ(client.result(request), "null") << request;
  }
  EXPECT_EQ(client.host.log().find("convertible"), std::string::npos) << client.host.log();
}

TEST(HidCommands, OpensNothingThatIsNotAHidDevice) {
  CommandClient client;
  for (const std::string path : {"/dev/hidraw-none", "/dev/null", "/proc/self/status", "", "/tmp"}) {
    EXPECT_EQ(client.result("[\"hid_open_raw\"," + quoted(path) + "]"), "false") << path;
    EXPECT_EQ(client.result("[\"hid_recv_start\"," + quoted(path) + "]"), "null") << path;
    EXPECT_EQ(client.result("[\"close\"," + quoted(path) + "]"), "null") << path;
    EXPECT_EQ(client.result("[\"hid_collections\"," + quoted(path) + "]"), "null") << path;
  }
  // Up to its NUL the path names a device node; the whole does not.
  EXPECT_EQ(client.result("[\"hid_collections\",\"/dev/null\\u0000x\"]"), "null");
}

TEST(HidCommands, ArgumentsThatDoNotConvertFailTheRequest) {
  CommandClient client;
  struct Case {
    const char* request;
    const char* logged;
  };
  int id = 0;
  for (const Case& c : {
           Case{"[\"hid_list\",\"4617\"]", "Type is not convertible to uint"},
           Case{"[\"hid_list\",0,-1]", "Negative integer can not be converted to unsigned integer"},
           Case{"[\"hid_access\",\"4617\"]", "Type is not convertible to uint"},
           Case{"[\"hid_open_raw\",5]", "Type is not convertible to string"},
           Case{"[\"close\",[\"/dev/hidraw0\"]]", "Type is not convertible to string"},
           Case{"[\"hid_collections\",{}]", "Type is not convertible to string"},
           Case{"[\"hid_send_report\",1]", "Type is not convertible to string"},
       }) {
    EXPECT_EQ(client.result(c.request), "null") << c.request;
    // The record names the reason and quotes the whole request.
    const std::string record = std::string(c.logged) + ": [\"" + std::to_string(++id) + "\"," + c.request + "]";
    EXPECT_TRUE(client.host.waitForLog(record)) << record << "\nlog:\n" << client.host.log();
  }
}

}  // namespace
