// The device object's logic where no real device can show the case, over the
// FAKE access layer of fake_hid_api.h. Everything a device can show is tested
// through the real binary in the device lab (hid_commands_lab_test.cpp).

#include <gtest/gtest.h>

#include "codec/base64.h"
#include "fake_hid_api.h"
#include "hid/korvane_hid_device.h"
#include "platform/device_lock_table.h"

namespace {

class HIDDeviceObject : public ::testing::Test {
 protected:
  void SetUp() override {
    resetFakeHidDevice();
    ASSERT_TRUE(device.open(fakeHidDevice().path));
  }

  FakeHidDevice& fake = fakeHidDevice();
  KorvaneHIDDeviceNMH device;
};

TEST_F(HIDDeviceObject, AnswersNeverReachPastTheSizeAsked) {
  const Bytes report = {0x01, 0x02, 0x03, 0x04};
  const std::string expected = base64Text(report.data(), report.size());
  // The layer claims far more bytes than the 4 asked for (and than the buffer holds).
  fake.extraReadBytes = 100;

  fake.inputReports = {report};
  EXPECT_EQ(device.read(4, 0), expected);

  fake.inputReports = {report};
  fake.blocking = false;
  EXPECT_EQ(device.read(4), expected);

  fake.featureAnswer = {0x02, 0x03, 0x04};
  fake.featureResult = 200;
  EXPECT_EQ(device.getFeatureReport(4), base64Text("\0\x02\x03\x04", 4));
}

TEST_F(HIDDeviceObject, BlockingDrainWaitsOnlyForTheFirstReport) {
  // The fake fails the test if a read would wait on an empty queue.
  fake.inputReports = {{0x11}, {0x22}, {0x33}};
  EXPECT_EQ(device.read(64), base64Text("\x33", 1));
  ASSERT_FALSE(fake.readCalls.empty());
  EXPECT_EQ(fake.readCalls.front().timeoutMs, -1);
  EXPECT_TRUE(fake.inputReports.empty());
}

TEST_F(HIDDeviceObject, RefusedSendsAnswerZeroAndKeepTheDeviceOpen) {
  for (const int refusal : {-1, 0}) {
    SCOPED_TRACE(refusal);
    fake.sendResult = refusal;
    EXPECT_EQ(device.write("AAEC"), 0);
    EXPECT_EQ(device.sendFeatureReport("AAEC"), 0);
    EXPECT_TRUE(fake.open);
    EXPECT_EQ(device.setNonblocking(1), 0);
  }
}

TEST_F(HIDDeviceObject, OpensOnceAndOnlyAPathWithoutNul) {
  EXPECT_FALSE(device.open(fakeHidDevice().path));
  EXPECT_TRUE(fake.open);
  EXPECT_EQ(device.setNonblocking(1), 0);

  KorvaneHIDDeviceNMH other;
  EXPECT_FALSE(other.open(fakeHidDevice().path + std::string("\0suffix", 7)));
  EXPECT_EQ(fake.openCount, 1);
  EXPECT_EQ(other.setNonblocking(1), kNoOpenDevice);
}

TEST_F(HIDDeviceObject, CloseUnlocksOnlyOnceAndDestructionCloses) {
  const std::string path = fakeHidDevice().path;
  KorvaneDevicePluginCore::lockDevice(path, nullptr);
  device.close();
  EXPECT_FALSE(fake.open);
  EXPECT_FALSE(KorvaneDevicePluginCore::isDeviceLocked(path));

  // Someone locks the path again: closing a closed object must leave it be.
  KorvaneDevicePluginCore::lockDevice(path, nullptr);
  device.close();
  EXPECT_TRUE(KorvaneDevicePluginCore::isDeviceLocked(path));
  KorvaneDevicePluginCore::unlockDevice(path);

  {
    KorvaneHIDDeviceNMH scoped;
    ASSERT_TRUE(scoped.open(path));
    EXPECT_TRUE(fake.open);
  }
  EXPECT_FALSE(fake.open);
}

}  // namespace
