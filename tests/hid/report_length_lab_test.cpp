// Report lengths from real devices' descriptors, through the real binary, in
// the device lab: a descriptor that implies absurd lengths never leads to a
// write padded to them (the kernel refuses the device, or the host refuses to
// open it), and a long but valid output report is padded exactly.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "command_client.h"
#include "support/uhid_device.h"

namespace {

typedef std::vector<std::uint8_t> Bytes;

struct AbsurdDescriptor {
  const char* name;
  Bytes bytes;
};

// The two descriptors of the fault report, inside an application collection.
const AbsurdDescriptor kAbsurd[] = {
    {"Report Size x Report Count of 0xFFFFFFFF (about 2.3e18 bytes)",
     {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x77, 0xFF, 0xFF, 0xFF, 0xFF, 0x97, 0xFF, 0xFF, 0xFF, 0xFF,
      0x09, 0x01, 0x91, 0x02, 0xC0}},
    {"lengths whose sum wraps to 2",
     {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x77, 0x00, 0x00, 0x00, 0x80, 0x97, 0x00, 0x00, 0x00, 0x80,
      0x09, 0x01, 0x91, 0x02, 0x91, 0x02, 0x91, 0x02, 0x91, 0x02, 0x75, 0x08, 0x95, 0x01, 0x91, 0x02, 0xC0}},
};

TEST(ReportLengthLab, AbsurdLengthsAreNeverWritten) {
  for (const AbsurdDescriptor& absurd : kAbsurd) {
    SCOPED_TRACE(absurd.name);
    UhidDevice device(absurd.bytes);
    ASSERT_TRUE(device.ok()) << "/dev/uhid cannot be used: this test runs in the device lab (scripts/lab-test.sh)";
    const std::string path = device.hidrawPath();
    // Debian's kernel refuses such a descriptor: no hidraw node to open. A
    // kernel that made one must still find the host refusing to open it.
    if (path.empty()) continue;
    CommandClient client;
    EXPECT_EQ(client.result("[\"hid_open_raw\"," + quoted(path) + "]"), "false");
    EXPECT_EQ(client.result("[\"write_raw\"," + quoted(path) + ",\"AAE=\"]"), "-100");
  }
}

TEST(ReportLengthLab, PadsALongOutputReportExactly) {
  // Output report of 4095 bytes (report number 0 makes 4096, as much as uhid
  // carries in one output event).
  const Bytes descriptor = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75, 0x08, 0x96,
                            0xFF, 0x0F, 0x09, 0x01, 0x91, 0x02, 0xC0};
  UhidDevice device(descriptor);
  ASSERT_TRUE(device.ok()) << "/dev/uhid cannot be used: this test runs in the device lab (scripts/lab-test.sh)";
  const std::string path = device.hidrawPath();
  ASSERT_NE(path, "");
  CommandClient client;
  ASSERT_EQ(client.result("[\"hid_open_raw\"," + quoted(path) + "]"), "true");
  EXPECT_EQ(client.result("[\"write_raw\"," + quoted(path) + ",\"AAEC\"]"), "3");
  Bytes written;
  ASSERT_TRUE(device.waitOutput(written, 2000));
  Bytes expected(4096, 0x00);
  expected[1] = 0x01;
  expected[2] = 0x02;
  EXPECT_EQ(written, expected);
}

}  // namespace
