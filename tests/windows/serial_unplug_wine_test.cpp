// A USB serial adapter pulled out while the host uses it, as Windows' USB
// serial drivers show it: they abort the reads and writes that are pending,
// or complete every read with nothing. Wine's COM ports (pseudo-terminals)
// do neither, so a FAKE adapter stands in for the driver: a message-mode
// named pipe given to the port object as its line. The port's own code runs
// as it does on a COM port (its reads and writes, the receiver, the probe of
// the line, which a pipe does not answer, as a gone device's port does not);
// the test end of the pipe is the adapter, and CancelIoEx from outside the
// port's code is the driver's abort.

#include <windows.h>
#include <dbt.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "codec/base64.h"
#include "hid/hid_win.h"
#include "platform/system_window_win.h"
#include "../serial/recording_serial_device.h"

namespace {

using Clock = std::chrono::steady_clock;

// The FAKE adapter: the server end of a message-mode pipe, whose client end
// the port gets as its line. Messages of 0 bytes complete a read with
// nothing, as some drivers do for every read once their device is gone.
class FakeUsbSerialAdapter {
 public:
  FakeUsbSerialAdapter() {
    static int serial = 0;
    const std::wstring name = L"\\\\.\\pipe\\korvane-fake-usb-serial-" + std::to_wstring(GetCurrentProcessId()) +
                              L"-" + std::to_wstring(++serial);
    adapter_ = WinHandle(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX,
                                          PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 64, 64, 0, nullptr));
    line_ = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                        nullptr);
    DWORD mode = PIPE_READMODE_MESSAGE;
    if (line_ != INVALID_HANDLE_VALUE) SetNamedPipeHandleState(line_, &mode, nullptr, nullptr);
  }
  ~FakeUsbSerialAdapter() {
    if (line_ != INVALID_HANDLE_VALUE) CloseHandle(line_);  // only when never given to a port
  }

  bool ok() const { return adapter_.valid() && line_ != INVALID_HANDLE_VALUE; }
  // The line for the port, which owns it from then on.
  HANDLE takeLine() {
    lineHandle_ = line_;
    line_ = INVALID_HANDLE_VALUE;
    return lineHandle_;
  }
  HANDLE line() const { return lineHandle_; }

  // What the driver does at the unplug: it aborts every transfer pending on
  // the port. Made again and again until the port has failed: an abort
  // finds nothing when it comes between two transfers.
  void abortPendingTransfers() { CancelIoEx(lineHandle_, nullptr); }

  bool send(const std::string& bytes) {
    DWORD written = 0;
    return WriteFile(adapter_.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) != FALSE;
  }

 private:
  WinHandle adapter_;
  HANDLE line_ = INVALID_HANDLE_VALUE;
  HANDLE lineHandle_ = INVALID_HANDLE_VALUE;
};

class PortOnFakeAdapter : public RecordingSerialDevice {
 public:
  bool openOn(FakeUsbSerialAdapter& adapter) {
    return openOpened("COM-FAKE", SerialDeviceOpening::ofHandle(adapter.takeLine(), "COM-FAKE"));
  }

  // Waits for the first error, doing `meanwhile` every 20 ms; "" when none
  // came within 20 s.
  template <typename Step>
  std::string awaitError(Step meanwhile) {
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(20);
    while (!waitErrors(1, 20) && Clock::now() < deadline) meanwhile();
    const std::vector<std::string> seen = errors();
    return seen.empty() ? std::string() : seen.front();
  }

  bool awaitReceived(const std::string& bytes) { return waitReceived(bytes.size()) == bytes; }

  // More than the adapter's pipe holds: the write stays pending, as the
  // adapter reads nothing.
  void sendMoreThanTheLineTakes() {
    const std::string bytes(4096, 'w');
    send(base64Text(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
  }
};

// A port open on a FAKE adapter.
class SerialUnplugWine : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(adapter.ok());
    ASSERT_TRUE(port.openOn(adapter));
  }

  // Receiving, and "before" received through the adapter.
  void receiveFirstBytes() {
    port.recvStart();
    ASSERT_TRUE(adapter.send("before"));
    ASSERT_TRUE(port.awaitReceived("before"));
  }

  FakeUsbSerialAdapter adapter;
  PortOnFakeAdapter port;
};

TEST_F(SerialUnplugWine, AReadTheDriverAbortsFailsThePort) {
  receiveFirstBytes();
  ASSERT_FALSE(HasFatalFailure());

  const std::string error = port.awaitError([&] { adapter.abortPendingTransfers(); });
  EXPECT_NE(error, "") << "an abort the host did not ask for went unreported";
  EXPECT_FALSE(port.isOpen());
  port.close();
  EXPECT_EQ(port.errors().size(), 1u);
}

TEST_F(SerialUnplugWine, ReadsThatCompleteWithNothingFailThePortOnceTheLineDoesNotAnswer) {
  port.recvStart();
  const std::string error = port.awaitError([&] { adapter.send(std::string()); });
  EXPECT_NE(error, "") << "empty reads went on without end";
  EXPECT_FALSE(port.isOpen());
}

TEST_F(SerialUnplugWine, AWriteTheDriverAbortsFailsThePortInsteadOfCountingAsUnsent) {
  port.sendMoreThanTheLineTakes();
  const std::string error = port.awaitError([&] { adapter.abortPendingTransfers(); });
  EXPECT_NE(error, "");
  EXPECT_EQ(error.rfind("Closed with", 0), std::string::npos) << error;
  EXPECT_FALSE(port.isOpen());
  port.close();
  for (const std::string& text : port.errors()) EXPECT_EQ(text.rfind("Closed with", 0), std::string::npos) << text;
}

// The host's own close cancels a pending write: that is bytes unsent, as
// before, not a failure of the port.
TEST_F(SerialUnplugWine, TheHostsOwnCloseStillCountsAPendingWriteAsUnsent) {
  port.sendMoreThanTheLineTakes();
  port.close();
  const std::vector<std::string> errors = port.errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("Closed with ", 0), 0u) << errors[0];
}

// "Safely remove" (or disabling the adapter, or a driver update): Windows
// asks the window the port's handle is registered on first, and the removal
// fails while the handle stays open. Wine sends no such request, so a FAKE
// one goes to the host's window as Windows would send it: the port is failed
// (serialError), and its handle closed, before the answer.
TEST_F(SerialUnplugWine, ARemovalRequestClosesThePortBeforeItIsAnswered) {
  receiveFirstBytes();
  ASSERT_FALSE(HasFatalFailure());

  DEV_BROADCAST_HANDLE notification{};
  notification.dbch_size = sizeof notification;
  notification.dbch_devicetype = DBT_DEVTYP_HANDLE;
  notification.dbch_handle = adapter.line();
  EXPECT_EQ(SendMessageW(systemWindow(), WM_DEVICECHANGE, DBT_DEVICEQUERYREMOVE,
                         reinterpret_cast<LPARAM>(&notification)),
            TRUE);
  // The port object closes its handle before it counts as closed (the
  // handle's value tells nothing then: the next handle made may get it).
  EXPECT_FALSE(port.isOpen()) << "still open when the request was answered";
  const std::string error = port.awaitError([] {});
  EXPECT_NE(error, "");
  port.close();
  EXPECT_EQ(port.errors().size(), 1u);
}

}  // namespace
