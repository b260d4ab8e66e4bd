// The HID layer's bounded transfers and its close, on real Windows objects
// under Wine. A device that never takes its output report cannot be had
// under Wine (its HID devices take or refuse a write at once), so a named
// pipe that nobody reads stands for one: a write into it stays pending, as a
// report does that the device never takes.

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "hid/hid_api.h"
#include "hid/overlapped_transfer_win.h"

namespace {

using Clock = std::chrono::steady_clock;

long long millisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Both ends of a pipe with buffers of a few bytes; the test reads the server
// end only when it says so.
struct StalledPipe {
  StalledPipe() {
    static int serial = 0;
    const std::wstring name =
        L"\\\\.\\pipe\\korvane-transfer-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++serial);
    server = WinHandle(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED, PIPE_TYPE_BYTE, 1,
                                        16, 16, 0, nullptr));
    client = WinHandle(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_OVERLAPPED, nullptr));
  }
  WinHandle server;
  WinHandle client;
};

bool writeInto(HANDLE handle, const std::string& bytes, DWORD limitMs, HANDLE stop, DWORD& written) {
  return completeTransfer(
      handle,
      [&](OVERLAPPED* transfer) {
        return WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, transfer);
      },
      limitMs, stop, written);
}

TEST(HidTransferWine, AWriteThatIsNotTakenEndsAtItsLimitAndIsTakenBack) {
  StalledPipe pipe;
  ASSERT_TRUE(pipe.server.valid() && pipe.client.valid());
  // Another transfer on the same handle, pending beside the write: it must
  // outlive the write's cancel.
  Transfer read;
  char readByte = 0;
  ASSERT_FALSE(ReadFile(pipe.client.get(), &readByte, 1, nullptr, read.record()));
  ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));

  const std::string report(1 << 20, 'r');
  DWORD written = 0;
  const Clock::time_point start = Clock::now();
  EXPECT_FALSE(writeInto(pipe.client.get(), report, 300, nullptr, written));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
  const long long waited = millisecondsSince(start);
  EXPECT_GE(waited, 250);
  EXPECT_LT(waited, 5000);

  DWORD got = 0;
  EXPECT_FALSE(GetOverlappedResult(pipe.client.get(), read.record(), &got, FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_INCOMPLETE)) << "the read was cancelled with the write";
  DWORD sent = 0;
  OVERLAPPED serverWrite{};
  serverWrite.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!WriteFile(pipe.server.get(), "x", 1, nullptr, &serverWrite)) {
    ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
  }
  EXPECT_TRUE(GetOverlappedResult(pipe.server.get(), &serverWrite, &sent, TRUE));
  CloseHandle(serverWrite.hEvent);
  EXPECT_TRUE(GetOverlappedResult(pipe.client.get(), read.record(), &got, TRUE));
  EXPECT_EQ(got, 1u);
  EXPECT_EQ(readByte, 'x');
}

TEST(HidTransferWine, AStopEndsTheWaitAtOnce) {
  StalledPipe pipe;
  ASSERT_TRUE(pipe.server.valid() && pipe.client.valid());
  WinHandle stop(CreateEventW(nullptr, TRUE, TRUE, nullptr));
  DWORD written = 0;
  const Clock::time_point start = Clock::now();
  EXPECT_FALSE(writeInto(pipe.client.get(), std::string(1 << 20, 's'), INFINITE, stop.get(), written));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
  EXPECT_LT(millisecondsSince(start), 2000);
}

TEST(HidTransferWine, AWriteThatIsTakenInTimeSucceeds) {
  StalledPipe pipe;
  ASSERT_TRUE(pipe.server.valid() && pipe.client.valid());
  WinHandle stop(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  DWORD written = 0;
  EXPECT_TRUE(writeInto(pipe.client.get(), "report", 1000, stop.get(), written));
  EXPECT_EQ(written, 6u);
}

// A read that a timed-out hid_read_timeout left pending belongs to the
// thread that started it; hid_close from another thread must still end it.
// (Cancelled by the calling thread's I/O only, it would be waited for
// without end: a watchdog ends the test program then.)
TEST(HidTransferWine, ClosesADeviceWhoseReadAnotherThreadStarted) {
  hid_device* mouse = hid_open(0x845E, 1, nullptr);
  ASSERT_NE(mouse, nullptr);
  std::mutex mutex;
  std::condition_variable changed;
  bool readStarted = false;
  bool closed = false;
  // The reader stays alive until the close is done: a thread's end would
  // cancel its I/O by itself.
  std::thread reader([&] {
    unsigned char report[65];
    EXPECT_EQ(hid_read_timeout(mouse, report, sizeof report, 0), 0);  // nobody moves Wine's mouse
    std::unique_lock<std::mutex> lock(mutex);
    readStarted = true;
    changed.notify_all();
    changed.wait(lock, [&] { return closed; });
  });
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(mutex);
    if (!changed.wait_for(lock, std::chrono::seconds(10), [&] { return closed; })) {
      std::fprintf(stderr, "hid_close is still waiting for the read another thread started\n");
      std::fflush(stderr);
      TerminateProcess(GetCurrentProcess(), 1);
    }
  });
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return readStarted; });
  }
  hid_close(mouse);
  {
    std::lock_guard<std::mutex> lock(mutex);
    closed = true;
  }
  changed.notify_all();
  reader.join();
  watchdog.join();
}

}  // namespace
