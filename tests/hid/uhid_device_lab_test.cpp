// The test device itself, seen through a plain hidraw descriptor: what the
// other lab tests rely on it for. Runs in the device lab.

#include <fcntl.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "support/uhid_device.h"

namespace {

// Vendor page, 2 numbered reports: input 1 (4 bytes), output 2 (3 bytes), feature 3 (2 bytes).
const std::vector<std::uint8_t> numberedDescriptor = {
    0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08,
    0x85, 0x01, 0x95, 0x04, 0x09, 0x01, 0x81, 0x02,
    0x85, 0x02, 0x95, 0x03, 0x09, 0x02, 0x91, 0x02,
    0x85, 0x03, 0x95, 0x02, 0x09, 0x03, 0xB1, 0x02, 0xC0};

struct Fd {
  int fd;
  ~Fd() { if (fd >= 0) close(fd); }
};

TEST(UhidDevice, MovesInputOutputAndFeatureReportsThroughHidraw) {
  if (!std::getenv("KORVANE_LAB")) GTEST_SKIP() << "needs the device lab (scripts/lab-test.sh)";
  UhidDevice device(numberedDescriptor);
  ASSERT_TRUE(device.ok());
  std::string path = device.hidrawPath();
  ASSERT_NE(path, "");
  Fd node{open(path.c_str(), O_RDWR)};
  ASSERT_GE(node.fd, 0);

  ASSERT_TRUE(device.sendInput({0x01, 0x10, 0x20, 0x30, 0x40}));
  pollfd ready{node.fd, POLLIN, 0};
  ASSERT_EQ(poll(&ready, 1, 2000), 1);
  std::uint8_t buffer[16];
  ASSERT_EQ(read(node.fd, buffer, sizeof buffer), 5);
  EXPECT_EQ(buffer[0], 0x01);
  EXPECT_EQ(buffer[4], 0x40);

  const std::uint8_t output[] = {0x02, 0xA, 0xB, 0xC};
  ASSERT_EQ(write(node.fd, output, sizeof output), 4);
  std::vector<std::uint8_t> seen;
  ASSERT_TRUE(device.waitOutput(seen, 2000));
  EXPECT_EQ(seen, std::vector<std::uint8_t>(output, output + 4));

  device.setFeatureReply(0x03, {0x03, 0x55, 0x66});
  std::uint8_t feature[3] = {0x03};
  ASSERT_EQ(ioctl(node.fd, HIDIOCGFEATURE(sizeof feature), feature), 3);
  EXPECT_EQ(feature[2], 0x66);

  const std::uint8_t setFeature[] = {0x03, 0x77, 0x88};
  ASSERT_EQ(ioctl(node.fd, HIDIOCSFEATURE(sizeof setFeature), setFeature), 3);
  UhidSetReport request{};
  ASSERT_TRUE(device.waitSetReport(request, 2000));
  EXPECT_EQ(request.reportNumber, 0x03);
  EXPECT_EQ(request.data, std::vector<std::uint8_t>(setFeature, setFeature + 3));

  device.destroy();
  EXPECT_EQ(poll(&ready, 1, 2000), 1);
  EXPECT_LT(read(node.fd, buffer, sizeof buffer), 0);
}

}  // namespace
