// The port object itself, on pseudo-terminals: what the host binary cannot
// show (notifications while no handler is bound, closing twice, destruction
// with reads and writes pending), in-process so that the sanitizers watch the
// object's two threads directly.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host_session.h"
#include "pseudo_terminal.h"
#include "recording_serial_device.h"
#include "serial/serial_device_core.h"
#include "support/wait_limits.h"

namespace {

SerialOptions softwareFlow() {
  SerialOptions options;
  options.ctsFlowControl = 1;
  return options;
}

TEST(SerialDevice, FailedOpenReportsOnceAndLeavesNothingRunning) {
  RecordingSerialDevice device;
  EXPECT_FALSE(device.open("/dev/korvane-no-such-port"));
  ASSERT_EQ(device.errors().size(), 1u);
  EXPECT_NE(device.errors()[0].find("open"), std::string::npos) << device.errors()[0];
  EXPECT_EQ(device.name(), "");
  EXPECT_FALSE(device.isOpen());
  EXPECT_FALSE(device.applyOptions(SerialOptions()));
  device.close();
  device.close();
  EXPECT_EQ(device.errors().size(), 1u);
}

// The device holds the line stopped, so a write stays pending: a close gives
// it up at its deadline and says so, while destruction (the host's end) only
// logs it. The pending read ends without a report either way.
TEST(SerialDevice, CloseGivesUpWritesTheLineHoldsBackAndReportsThem) {
  for (const bool explicitClose : {true, false}) {
    SCOPED_TRACE(explicitClose ? "close()" : "destruction alone");
    PseudoTerminal line;
    std::vector<std::string> errors;
    {
      RecordingSerialDevice device;
      ASSERT_TRUE(device.open(line.slavePath()));
      ASSERT_TRUE(device.applyOptions(softwareFlow()));
      device.recvStart();
      line.write("\x13X");  // XOFF: the write below stays pending
      ASSERT_EQ(device.waitReceived(1), "X");
      device.send(encode(std::string(64, 'w')));
      if (explicitClose) {
        device.close();
        EXPECT_FALSE(device.isOpen());
        device.close();
      }
      errors = device.errors();
    }
    if (explicitClose) {
      EXPECT_EQ(errors, std::vector<std::string>{"Closed with 64 bytes unsent"});
    } else {
      EXPECT_TRUE(errors.empty());
    }
    EXPECT_EQ(line.readAvailable(50), "");  // the stopped bytes never went out
  }
}

// A TEST-ONLY subclass whose receive notification fails, as building the
// event fails when memory runs out.
class RecvFailingSerialDevice : public RecordingSerialDevice {
 protected:
  void onRecv(const unsigned char*, std::size_t) override { throw std::bad_alloc(); }
};

TEST(SerialDevice, FailingToHandOverReceivedBytesFailsThePortAndSaysSo) {
  PseudoTerminal line;
  RecvFailingSerialDevice device;
  ASSERT_TRUE(device.open(line.slavePath()));
  ASSERT_TRUE(device.applyOptions(SerialOptions()));
  device.recvStart();
  line.write("abc");
  ASSERT_TRUE(device.waitErrors(1));
  EXPECT_EQ(device.errors()[0], "Received bytes not passed on: 3 bytes lost (std::bad_alloc)");
  EXPECT_FALSE(device.isOpen());
  // Failed as after a read error: a further start is refused and reported.
  device.recvStart();
  ASSERT_TRUE(device.waitErrors(2));
  EXPECT_EQ(device.errors()[1], "Bad file descriptor");
  device.close();
  EXPECT_EQ(device.errors().size(), 2u);
}

// A TEST-ONLY subclass whose receive notification holds the bytes until the
// test lets it go, and then fails.
class HeldRecvFailingSerialDevice : public RecordingSerialDevice {
 public:
  ~HeldRecvFailingSerialDevice() override {
    letFail();
    close();
  }
  bool waitUntilHandingOver() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(kReplyWaitMs), [&] { return handingOver_; });
  }
  void letFail() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 protected:
  void onRecv(const unsigned char*, std::size_t) override {
    std::unique_lock<std::mutex> lock(mutex_);
    handingOver_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_; });
    throw std::bad_alloc();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool handingOver_ = false;
  bool released_ = false;
};

// Received bytes fail to be handed on while a write fails too (the far end
// hung up): the port fails once, and the page hears of it once.
TEST(SerialDevice, AFailedWriteDuringAFailedHandOverIsOneFailure) {
  PseudoTerminal line;
  HeldRecvFailingSerialDevice device;
  ASSERT_TRUE(device.open(line.slavePath()));
  ASSERT_TRUE(device.applyOptions(SerialOptions()));
  device.recvStart();
  line.write("abc");
  ASSERT_TRUE(device.waitUntilHandingOver());
  line.hangUp();
  device.send("AAAA");
  // Time for the write to fail and its failure to wait for the hand-over.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  device.letFail();
  ASSERT_TRUE(device.waitErrors(1));
  EXPECT_FALSE(device.waitErrors(2, 300)) << device.errors()[1];
  EXPECT_FALSE(device.isOpen());
}

TEST(SerialDevice, HangupFailsThePortOnceWhileTheMainThreadWatches) {
  PseudoTerminal line;
  RecordingSerialDevice device;
  ASSERT_TRUE(device.open(line.slavePath()));
  ASSERT_TRUE(device.applyOptions(SerialOptions()));
  device.recvStart();
  device.recvStart();  // while a read is pending: nothing more
  line.hangUp();
  // isOpen is read here while the I/O thread closes the port.
  while (device.isOpen() && device.errors().empty()) {
  }
  ASSERT_TRUE(device.waitErrors(1));
  EXPECT_FALSE(device.isOpen());
  EXPECT_EQ(device.errors().size(), 1u);
}

}  // namespace

// The signal steps run where the port is closed on failure: asked for over
// and over while a hang-up fails the port under them, every call answers
// (false once the port has failed) and nothing touches a closed descriptor.
// The ThreadSanitizer build (scripts/test.sh) watches both threads here.
TEST(SerialDevice, SignalsAskedForWhileTheIoThreadFailsThePort) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    PseudoTerminal line;
    RecordingSerialDevice device;
    ASSERT_TRUE(device.open(line.slavePath()));
    ASSERT_TRUE(device.applyOptions(SerialOptions()));
    device.recvStart();
    ControlSignals breakOn;
    breakOn.breakCondition = true;
    ModemStatus status;
    int calls = 0;
    for (; calls < 3 || (device.errors().empty() && calls < 100000); ++calls) {
      EXPECT_FALSE(device.readSignals(status));  // a pseudo-terminal has no modem lines
      device.setSignals(breakOn);
      if (calls == 2 + attempt % 5) line.hangUp();
    }
    ASSERT_TRUE(device.waitErrors(1));
    EXPECT_FALSE(device.setSignals(breakOn));
    EXPECT_FALSE(device.readSignals(status));
    device.close();
    EXPECT_FALSE(device.setSignals(breakOn));  // after close: no I/O thread to run it
  }
}
