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
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "codec/base64.h"
#include "hid/hid_win.h"
#include "platform/system_window_win.h"
#include "serial/serial_device_core.h"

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

class PortOnFakeAdapter : public KorvaneSerialDeviceCore {
 public:
  ~PortOnFakeAdapter() override { close(DropReport::logOnly); }

  bool openOn(FakeUsbSerialAdapter& adapter) {
    return openOpened("COM-FAKE", SerialDeviceOpening::ofHandle(adapter.takeLine(), "COM-FAKE"));
  }

  // Waits for the first error, doing `meanwhile` every 20 ms; "" when none
  // came within 20 s.
  template <typename Step>
  std::string awaitError(Step meanwhile) {
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(20);
    std::unique_lock<std::mutex> lock(mutex_);
    while (errors_.empty() && Clock::now() < deadline) {
      lock.unlock();
      meanwhile();
      lock.lock();
      changed_.wait_for(lock, std::chrono::milliseconds(20));
    }
    return errors_.empty() ? std::string() : errors_.front();
  }

  bool awaitReceived(const std::string& bytes) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return received_ == bytes; });
  }

  std::vector<std::string> errors() {
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
  }

 protected:
  void onError(const std::string& text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    errors_.push_back(text);
    changed_.notify_all();
  }
  void onRecv(const unsigned char* bytes, std::size_t count) override {
    std::lock_guard<std::mutex> lock(mutex_);
    received_.append(reinterpret_cast<const char*>(bytes), count);
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> errors_;
  std::string received_;
};

TEST(SerialUnplugWine, AReadTheDriverAbortsFailsThePort) {
  FakeUsbSerialAdapter adapter;
  ASSERT_TRUE(adapter.ok());
  PortOnFakeAdapter port;
  ASSERT_TRUE(port.openOn(adapter));
  port.recvStart();
  ASSERT_TRUE(adapter.send("before"));
  ASSERT_TRUE(port.awaitReceived("before"));

  const std::string error = port.awaitError([&] { adapter.abortPendingTransfers(); });
  EXPECT_NE(error, "") << "an abort the host did not ask for went unreported";
  EXPECT_FALSE(port.isOpen());
  port.close();
  EXPECT_EQ(port.errors().size(), 1u);
}

TEST(SerialUnplugWine, ReadsThatCompleteWithNothingFailThePortOnceTheLineDoesNotAnswer) {
  FakeUsbSerialAdapter adapter;
  ASSERT_TRUE(adapter.ok());
  PortOnFakeAdapter port;
  ASSERT_TRUE(port.openOn(adapter));
  port.recvStart();
  const std::string error = port.awaitError([&] { adapter.send(std::string()); });
  EXPECT_NE(error, "") << "empty reads went on without end";
  EXPECT_FALSE(port.isOpen());
}

TEST(SerialUnplugWine, AWriteTheDriverAbortsFailsThePortInsteadOfCountingAsUnsent) {
  FakeUsbSerialAdapter adapter;
  ASSERT_TRUE(adapter.ok());
  PortOnFakeAdapter port;
  ASSERT_TRUE(port.openOn(adapter));
  // More than the pipe holds: the write stays pending, the adapter reads nothing.
  const std::string bytes(4096, 'w');
  port.send(base64Text(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
  const std::string error = port.awaitError([&] { adapter.abortPendingTransfers(); });
  EXPECT_NE(error, "");
  EXPECT_EQ(error.rfind("Closed with", 0), std::string::npos) << error;
  EXPECT_FALSE(port.isOpen());
  port.close();
  for (const std::string& text : port.errors()) EXPECT_EQ(text.rfind("Closed with", 0), std::string::npos) << text;
}

// The host's own close cancels a pending write: that is bytes unsent, as
// before, not a failure of the port.
TEST(SerialUnplugWine, TheHostsOwnCloseStillCountsAPendingWriteAsUnsent) {
  FakeUsbSerialAdapter adapter;
  ASSERT_TRUE(adapter.ok());
  PortOnFakeAdapter port;
  ASSERT_TRUE(port.openOn(adapter));
  const std::string bytes(4096, 'w');
  port.send(base64Text(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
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
TEST(SerialUnplugWine, ARemovalRequestClosesThePortBeforeItIsAnswered) {
  FakeUsbSerialAdapter adapter;
  ASSERT_TRUE(adapter.ok());
  PortOnFakeAdapter port;
  ASSERT_TRUE(port.openOn(adapter));
  port.recvStart();
  ASSERT_TRUE(adapter.send("before"));
  ASSERT_TRUE(port.awaitReceived("before"));

  DEV_BROADCAST_HANDLE notification{};
  notification.dbch_size = sizeof notification;
  notification.dbch_devicetype = DBT_DEVTYP_HANDLE;
  notification.dbch_handle = adapter.line();
  EXPECT_EQ(SendMessageW(systemWindow(), WM_DEVICECHANGE, DBT_DEVICEQUERYREMOVE,
                         reinterpret_cast<LPARAM>(&notification)),
            TRUE);
  DWORD flags = 0;
  EXPECT_FALSE(GetHandleInformation(adapter.line(), &flags)) << "still open when the request was answered";
  EXPECT_FALSE(port.isOpen());
  const std::string error = port.awaitError([] {});
  EXPECT_NE(error, "");
  port.close();
  EXPECT_EQ(port.errors().size(), 1u);
}

}  // namespace
