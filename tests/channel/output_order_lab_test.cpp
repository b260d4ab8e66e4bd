// A reply is never held back while a later request waits for a device: the
// host writes what it has collected before it starts a request that may
// wait. Needs a real hidraw device: runs in the device lab
// (scripts/lab-test.sh).

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/host_process.h"
#include "support/uhid_device.h"

namespace {

// Vendor page, 8-byte input and output reports, no report numbers.
const std::vector<std::uint8_t> kDescriptor = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75, 0x08, 0x95, 0x08,
                                               0x09, 0x01, 0x81, 0x02, 0x09, 0x01, 0x91, 0x02, 0xC0};

TEST(OutputOrderLab, AReplyIsNotHeldBackWhileALaterRequestWaitsForADevice) {
  UhidDevice device(kDescriptor);
  ASSERT_TRUE(device.ok()) << "/dev/uhid cannot be used: this test runs in the device lab (scripts/lab-test.sh)";
  const std::string path = device.hidrawPath();
  ASSERT_NE(path, "");
  HostProcess host;
  ASSERT_EQ(host.request("[\"open\",[\"hid_open_raw\",\"" + path + "\"]]", 20000), "[\"@\",\"open\",true]\n")
      << host.log();

  // In one write: a request answered at once, then a read that waits up to a
  // minute for a report. The first reply must come while the read waits.
  host.sendRaw(frameBytes("[\"v\",[\"version\"]]") + frameBytes("[\"r\",[\"read_raw\",\"" + path + "\",8,60000]]"));
  std::string frame;
  ASSERT_TRUE(host.readFrame(frame, 20000)) << "the reply waited for the read after it";
  EXPECT_EQ(frame, "[\"@\",\"v\",\"2.1.2.1\"]\n");

  ASSERT_TRUE(device.sendInput({1, 2, 3, 4, 5, 6, 7, 8}));
  ASSERT_TRUE(host.readFrame(frame, 20000));
  EXPECT_EQ(frame, "[\"@\",\"r\",\"AQIDBAUGBwg=\"]\n");
  EXPECT_EQ(host.waitExit(20000), 0);
}

}  // namespace
