// Messages as the kernel sends them on its uevent socket, and what is not one.

#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "watch/uevent_linux.h"

namespace {

using namespace std::string_literals;

struct MessageCase {
  const char* what;
  std::string bytes;
  bool parsed;
  Uevent expected;
};

TEST(Uevent, ParsesTheKernelsMessagesOnly) {
  const std::string hidraw = "/devices/virtual/misc/uhid/0003:1209:0001.0001/hidraw/hidraw0";
  const std::string tty = "/devices/pci0000:00/0000:00:04.0/usb1/1-1/1-1:1.0/ttyUSB0/tty/ttyUSB0";
  const MessageCase cases[] = {
      {"a hidraw node added", "add@" + hidraw + "\0ACTION=add\0DEVPATH="s + hidraw +
           "\0SUBSYSTEM=hidraw\0MAJOR=247\0MINOR=0\0DEVNAME=hidraw0\0SEQNUM=2417\0"s,
       true, {"add", hidraw, "hidraw", "hidraw0", 2417}},
      {"a tty removed", "remove@" + tty + "\0ACTION=remove\0DEVPATH="s + tty +
           "\0SUBSYSTEM=tty\0MAJOR=188\0MINOR=0\0DEVNAME=ttyUSB0\0SEQNUM=18446744073709551615\0"s,
       true, {"remove", tty, "tty", "ttyUSB0", 18446744073709551615u}},
      {"a device without a node (a driver bound)",
       "bind@/devices/virtual/misc/uhid/0003:1209:0001.0001\0ACTION=bind\0"
       "DEVPATH=/devices/virtual/misc/uhid/0003:1209:0001.0001\0SUBSYSTEM=hid\0DRIVER=hid-generic\0SEQNUM=7\0"s,
       true, {"bind", "/devices/virtual/misc/uhid/0003:1209:0001.0001", "hid", "", 7}},
      {"a node in a subfolder of /dev", "add@/devices/x/usb1/1-1\0ACTION=add\0DEVPATH=/devices/x/usb1/1-1\0"
                                        "SUBSYSTEM=usb\0DEVNAME=bus/usb/001/002\0"s,
       true, {"add", "/devices/x/usb1/1-1", "usb", "bus/usb/001/002", 0}},
      {"a udev daemon's re-send", "libudev\0\xfe\xed\xca\xfe\x28\0\0\0ACTION=add\0DEVPATH=/d\0SUBSYSTEM=tty\0"s,
       false, {}},
      {"the last field cut short", "add@/d\0ACTION=add\0DEVPATH=/d\0SUBSYSTEM=hidraw\0DEVNAME=hidr"s, false, {}},
      {"no header", "ACTION=add\0DEVPATH=/d\0SUBSYSTEM=tty\0"s, false, {}},
      {"no subsystem", "add@/d\0ACTION=add\0DEVPATH=/d\0DEVNAME=ttyS1\0"s, false, {}},
      {"empty", "", false, {}},
  };
  for (const MessageCase& c : cases) {
    SCOPED_TRACE(c.what);
    Uevent event;
    ASSERT_EQ(parseUevent(c.bytes.data(), c.bytes.size(), event), c.parsed);
    if (!c.parsed) continue;
    EXPECT_EQ(event.action, c.expected.action);
    EXPECT_EQ(event.devpath, c.expected.devpath);
    EXPECT_EQ(event.subsystem, c.expected.subsystem);
    EXPECT_EQ(event.devname, c.expected.devname);
    EXPECT_EQ(event.seqnum, c.expected.seqnum);
  }
}

TEST(Uevent, LatestNumberFromSysfsOrZero) {
  char folder[] = "/tmp/korvane-uevent-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string root = folder;
  EXPECT_EQ(latestUeventNumber(root), 0u);
  ASSERT_EQ(mkdir((root + "/kernel").c_str(), 0700), 0);
  std::ofstream(root + "/kernel/uevent_seqnum") << "4812\n";
  EXPECT_EQ(latestUeventNumber(root), 4812u);
  unlink((root + "/kernel/uevent_seqnum").c_str());
  rmdir((root + "/kernel").c_str());
  rmdir(folder);
}

}  // namespace
