// A termination signal while the host is blocked in a HID read without
// timeout, which waits for a report that never comes: the read ends, the
// host logs the reason and the shutdown line and exits with status 0. Needs a
// real hidraw device: runs in the device lab (scripts/lab-test.sh).

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/host_process.h"
#include "support/uhid_device.h"

namespace {

// Vendor page, 8-byte input and output reports, no report numbers.
const std::vector<std::uint8_t> kDescriptor = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75, 0x08, 0x95, 0x08,
                                               0x09, 0x01, 0x81, 0x02, 0x09, 0x01, 0x91, 0x02, 0xC0};

// Whether the main thread of `pid` is blocked in poll on two descriptors
// without timeout, as the host waits for a report (it waits for input in a
// read, once it has served a request).
bool blockedInPollWithoutTimeout(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  std::string fds, count, timeout;
  file >> number >> fds >> count >> timeout;
#ifdef SYS_poll
  const long poll = SYS_poll;
#else
  const long poll = SYS_ppoll;
#endif
  return number == poll && count == "0x2" && timeout.find("0xffffffff") == 0;
}

// Waits until the host has read all that was sent and blocks in poll: the
// request it read last is then the one it waits in.
bool waitUntilWaitingInLastRequest(HostProcess& host, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (host.unreadInput() == 0 && blockedInPollWithoutTimeout(host.pid())) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Opens `path` and starts a read of it that waits (blocking mode, no
// timeout), as request 2; returns once the host sleeps in it.
void startReadThatWaits(HostProcess& host, const std::string& path) {
  ASSERT_EQ(host.request("[\"1\",[\"hid_open_raw\",\"" + path + "\"]]"), "[\"@\",\"1\",true]\n") << host.log();
  host.send("[\"2\",[\"read_raw\",\"" + path + "\",8]]");
  ASSERT_TRUE(waitUntilWaitingInLastRequest(host, 30000)) << host.log();
}

TEST(TerminationLab, EndsAHostBlockedInAHidRead) {
  UhidDevice device(kDescriptor);
  ASSERT_TRUE(device.ok()) << "/dev/uhid cannot be used: this test runs in the device lab (scripts/lab-test.sh)";
  const std::string path = device.hidrawPath();
  ASSERT_NE(path, "");

  HostProcess host;
  // The read waits for a report. Once the host has taken the request in and
  // sleeps in poll, it is inside that read; the version request sent then
  // stays unanswered.
  startReadThatWaits(host, path);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  host.send("[\"3\",[\"version\"]]");
  std::string frame;
  ASSERT_FALSE(host.readFrame(frame, 500)) << "answered while it should wait: " << frame;

  ASSERT_EQ(::kill(host.pid(), SIGTERM), 0);
  // The interrupted read is answered as a failed read (the host was inside
  // it); the request queued behind it is not served.
  ASSERT_TRUE(host.readFrame(frame, 20000)) << host.log();
  EXPECT_EQ(frame, "[\"@\",\"2\",\"\"]\n");
  EXPECT_TRUE(host.waitForLog("Korvane Device NMH shutdown\n", 20000)) << host.log();
  EXPECT_EQ(host.waitExit(20000), 0);
  EXPECT_EQ(host.log(),
            "Korvane Device NMH startup\nExiting due to signal SIGTERM.\nKorvane Device NMH shutdown\n");
  EXPECT_EQ(host.readAllOutput(1000), "");
}

// A browser that lets go of its host closes both pipes and then signals it.
// A host blocked in a read without timeout notices neither pipe (it waits in
// the read), but the signal ends it all the same, and the device is free for
// the next host.
TEST(TerminationLab, EndsAHostBlockedInAHidReadWhenThePipesCloseAndTheSignalComes) {
  UhidDevice device(kDescriptor);
  ASSERT_TRUE(device.ok()) << "/dev/uhid cannot be used: this test runs in the device lab (scripts/lab-test.sh)";
  const std::string path = device.hidrawPath();
  ASSERT_NE(path, "");
  {
    HostProcess host;
    startReadThatWaits(host, path);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    host.closeInput();
    host.closeOutput();
    ASSERT_EQ(::kill(host.pid(), SIGTERM), 0);
    EXPECT_EQ(host.waitExit(20000), 0) << host.log();
    EXPECT_EQ(host.log(),
              "Korvane Device NMH startup\nExiting due to signal SIGTERM.\nKorvane Device NMH shutdown\n");
  }
  HostProcess next;
  ASSERT_EQ(next.request("[\"1\",[\"hid_open_raw\",\"" + path + "\"]]"), "[\"@\",\"1\",true]\n") << next.log();
  ASSERT_TRUE(device.sendInput({1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(next.request("[\"2\",[\"read_raw\",\"" + path + "\",8,5000]]"), "[\"@\",\"2\",\"AQIDBAUGBwg=\"]\n");
  EXPECT_EQ(next.waitExit(20000), 0);
}

}  // namespace
