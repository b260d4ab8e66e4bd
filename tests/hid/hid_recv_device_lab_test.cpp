// The device object receiving from real hidraw nodes (uhid devices in the
// device lab), in-process, so that the sanitizers watch its threads and the
// main thread directly: reports pushed while the main thread keeps using the
// device, stop and start over and over, an unplug in the middle of that, and
// destruction while reports stream in. The suite runs on the ThreadSanitizer
// build too (scripts/test.sh).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "codec/base64.h"
#include "hid/korvane_hid_device.h"
#include "platform/device_lock_table.h"
#include "report_stream.h"
#include "support/uhid_device.h"
#include "support/wait_limits.h"

namespace {

unsigned counterOfText(const std::string& base64) {
  int count = 0;
  unsigned char* bytes = unbase64(base64.data(), static_cast<int>(base64.size()), &count);
  const unsigned counter = counterOf(Bytes(bytes, bytes + (bytes != nullptr && count > 0 ? count : 0)));
  std::free(bytes);
  return counter;
}

// What the notifications brought, from the receiver's thread.
class Notifications {
 public:
  KorvaneHIDDeviceCore::Notification reports() {
    return [this](const std::string& text) { add(reports_, text); };
  }
  KorvaneHIDDeviceCore::Notification failures() {
    return [this](const std::string& text) { add(failures_, text); };
  }
  std::vector<std::string> receivedReports() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_;
  }
  std::vector<std::string> receivedFailures() {
    std::lock_guard<std::mutex> lock(mutex_);
    return failures_;
  }
  bool waitReports(std::size_t count, int timeoutMs = kReplyWaitMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return reports_.size() >= count; });
  }
  bool waitFailures(std::size_t count, int timeoutMs = kReplyWaitMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return failures_.size() >= count; });
  }

 private:
  void add(std::vector<std::string>& list, const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    list.push_back(text);
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> reports_;
  std::vector<std::string> failures_;
};

class HidDeviceReceiving : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("KORVANE_LAB")) GTEST_SKIP() << "needs the device lab (scripts/lab-test.sh)";
    emulated = std::make_unique<UhidDevice>(kUnnumbered64);
    ASSERT_TRUE(emulated->ok());
    path = emulated->hidrawPath();
    ASSERT_NE(path, "");
    ASSERT_TRUE(device.open(path));
    emulated->setFeatureReply(0, {0x00, 0x11, 0x22});
  }

  // Notifications outlive the device object, which joins its threads.
  Notifications notified;
  std::unique_ptr<UhidDevice> emulated;
  std::string path;
  KorvaneHIDDeviceNMH device;
};

// Counters are strictly increasing: nothing twice, nothing out of order.
void expectIncreasing(const std::vector<std::string>& reports) {
  for (std::size_t i = 1; i < reports.size(); ++i) {
    ASSERT_LT(counterOfText(reports[i - 1]), counterOfText(reports[i])) << "report " << i;
  }
}

TEST_F(HidDeviceReceiving, TheMainThreadKeepsUsingTheDeviceWhileReportsArrive) {
  ReportStream stream(*emulated);
  for (int round = 0; round < 20; ++round) {
    ASSERT_TRUE(device.startReceiving(notified.reports(), notified.failures()));
    EXPECT_TRUE(device.startReceiving(notified.reports(), notified.failures()));
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(device.write("AAEC"), 3);
      EXPECT_EQ(device.sendFeatureReport("AAEC"), 3);
      EXPECT_EQ(device.getFeatureReport(65), base64Text("\x00\x11\x22", 3));
      EXPECT_EQ(device.setNonblocking(i % 2), 0);
      EXPECT_EQ(device.read(64, 0), "");
      EXPECT_EQ(device.read(64), "");
    }
    ASSERT_TRUE(device.stopReceiving());
    // Once stop has returned nothing more comes.
    const std::size_t atStop = notified.receivedReports().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(notified.receivedReports().size(), atStop);
    EXPECT_TRUE(device.stopReceiving());
  }
  const std::vector<std::string> reports = notified.receivedReports();
  EXPECT_GT(reports.size(), 0u);
  expectIncreasing(reports);
  EXPECT_TRUE(notified.receivedFailures().empty());
}

TEST_F(HidDeviceReceiving, AnUnplugIsReportedOnceAndClosesTheDeviceOnTheMainThread) {
  KorvaneDevicePluginCore::lockDevice(path, nullptr);
  ASSERT_TRUE(device.startReceiving(notified.reports(), notified.failures()));
  {
    ReportStream stream(*emulated);
    ASSERT_TRUE(notified.waitReports(10));
    // The main thread is writing when the device goes.
    std::thread unplug([this] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      emulated->destroy();
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (notified.receivedFailures().empty() && std::chrono::steady_clock::now() < deadline) device.write("AAEC");
    unplug.join();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(notified.receivedFailures().size(), 1u);
  EXPECT_NE(notified.receivedFailures().front(), "");
  expectIncreasing(notified.receivedReports());

  EXPECT_EQ(device.write("AAEC"), kNoOpenDevice);
  EXPECT_FALSE(KorvaneDevicePluginCore::isDeviceLocked(path));
  EXPECT_FALSE(device.startReceiving(notified.reports(), notified.failures()));
  EXPECT_FALSE(device.stopReceiving());
  EXPECT_EQ(device.read(64, 0), "");
  EXPECT_EQ(notified.receivedFailures().size(), 1u);
}

TEST_F(HidDeviceReceiving, DestroyingOrClosingWhileReportsStreamEndsTheNotifications) {
  ReportStream stream(*emulated);
  {
    KorvaneHIDDeviceNMH other;
    ASSERT_TRUE(other.open(path));
    ASSERT_TRUE(other.startReceiving(notified.reports(), notified.failures()));
    ASSERT_TRUE(device.startReceiving(notified.reports(), notified.failures()));
    ASSERT_TRUE(notified.waitReports(20));
  }  // `other` is destroyed receiving
  device.close();
  const std::size_t atClose = notified.receivedReports().size();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(notified.receivedReports().size(), atClose);
  EXPECT_FALSE(device.startReceiving(notified.reports(), notified.failures()));
  EXPECT_TRUE(notified.receivedFailures().empty());
}

}  // namespace
