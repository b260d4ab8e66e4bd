// The HID layer's bounded transfers and its close, on real Windows objects
// under Wine. A device that never takes its output report cannot be had
// under Wine (its HID devices take or refuse a write at once), so a named
// pipe that nobody reads stands for one: a write into it stays pending, as a
// report does that the device never takes.

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

// A one-byte read of the pipe's client end that stays pending (the server
// sends nothing); null when it did not start so.
std::unique_ptr<Transfer> startPendingRead(StalledPipe& pipe) {
  std::unique_ptr<Transfer> read = Transfer::make(1);
  if (!read || ReadFile(pipe.client.get(), read->buffer().data(), 1, nullptr, read->record()) ||
      GetLastError() != ERROR_IO_PENDING) {
    return nullptr;
  }
  return read;
}

bool writeInto(HANDLE handle, const std::string& bytes, DWORD limitMs, HANDLE stop, DWORD& written) {
  std::vector<unsigned char> buffer(bytes.begin(), bytes.end());
  return completeTransfer(
             handle, buffer,
             [&](OVERLAPPED* record, std::vector<unsigned char>& data) {
               return WriteFile(handle, data.data(), static_cast<DWORD>(data.size()), nullptr, record);
             },
             limitMs, {stop}, written) == TransferResult::kDone;
}

TEST(HidTransferWine, AWriteThatIsNotTakenEndsAtItsLimitAndIsTakenBack) {
  StalledPipe pipe;
  ASSERT_TRUE(pipe.server.valid() && pipe.client.valid());
  // Another transfer on the same handle, pending beside the write: it must
  // outlive the write's cancel.
  std::unique_ptr<Transfer> read = startPendingRead(pipe);
  ASSERT_TRUE(read);

  const std::string report(1 << 20, 'r');
  DWORD written = 0;
  const Clock::time_point start = Clock::now();
  EXPECT_FALSE(writeInto(pipe.client.get(), report, 300, nullptr, written));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
  const long long waited = millisecondsSince(start);
  EXPECT_GE(waited, 250);
  EXPECT_LT(waited, 5000);

  DWORD got = 0;
  EXPECT_FALSE(GetOverlappedResult(pipe.client.get(), read->record(), &got, FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_INCOMPLETE)) << "the read was cancelled with the write";
  DWORD sent = 0;
  OVERLAPPED serverWrite{};
  serverWrite.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!WriteFile(pipe.server.get(), "x", 1, nullptr, &serverWrite)) {
    ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
  }
  EXPECT_TRUE(GetOverlappedResult(pipe.server.get(), &serverWrite, &sent, TRUE));
  CloseHandle(serverWrite.hEvent);
  EXPECT_TRUE(GetOverlappedResult(pipe.client.get(), read->record(), &got, TRUE));
  EXPECT_EQ(got, 1u);
  EXPECT_EQ(read->buffer()[0], 'x');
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

// A FAKE driver that takes a transfer and never ends it, not even when it is
// cancelled (as Bluetooth and some third-party HID minidrivers may): the
// start answers "pending" and issues nothing, so nothing ever completes the
// record. The wait ends at its limit, the cancel's wait at its own bound, and
// the transfer is abandoned: let go of, its memory still the system's, which
// may write into it at any time (as the FAKE driver does at the end).
TEST(HidTransferWine, ATransferWhoseCancelNeverCompletesIsAbandoned) {
  OVERLAPPED* taken = nullptr;
  unsigned char* takenBuffer = nullptr;
  const auto fakeDriverThatNeverCompletes = [&](OVERLAPPED* record, std::vector<unsigned char>& bytes) {
    taken = record;
    takenBuffer = bytes.data();
    SetLastError(ERROR_IO_PENDING);
    return FALSE;
  };
  StalledPipe pipe;  // a handle for CancelIoEx, which finds nothing of the FAKE's to cancel
  ASSERT_TRUE(pipe.client.valid());
  const std::size_t abandonedBefore = abandonedTransfers();
  std::vector<unsigned char> report(65, 0x5A);
  DWORD transferred = 0;
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(completeTransfer(pipe.client.get(), report, fakeDriverThatNeverCompletes, 100, {}, transferred),
            TransferResult::kAbandoned);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
  const long long waited = millisecondsSince(start);
  EXPECT_GE(waited, 100 + static_cast<long long>(kCancelWaitMs) - 50);
  EXPECT_LT(waited, 10000);
  EXPECT_EQ(abandonedTransfers(), abandonedBefore + 1);
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(takenBuffer[0], 0x5A) << "the transfer had its own copy of the report";
  // The driver ends it at last: the record and the buffer are still there.
  takenBuffer[0] = 0;
  taken->Internal = 0;
  taken->InternalHigh = 0;
  EXPECT_TRUE(SetEvent(taken->hEvent));

  // A stop ends the first wait at once; the cancel's bound still holds.
  WinHandle stop(CreateEventW(nullptr, TRUE, TRUE, nullptr));
  EXPECT_EQ(completeTransfer(pipe.client.get(), report, fakeDriverThatNeverCompletes, INFINITE, {stop.get()},
                             transferred),
            TransferResult::kAbandoned);
  EXPECT_EQ(abandonedTransfers(), abandonedBefore + 2);
}

// A pending read of a real pipe is cancelled and ends within the bound.
TEST(HidTransferWine, ACancelledTransferThatEndsIsKept) {
  StalledPipe pipe;
  ASSERT_TRUE(pipe.server.valid() && pipe.client.valid());
  std::unique_ptr<Transfer> read = startPendingRead(pipe);
  ASSERT_TRUE(read);
  const std::size_t abandonedBefore = abandonedTransfers();
  EXPECT_TRUE(cancelTransfer(pipe.client.get(), read));
  ASSERT_TRUE(read);
  DWORD got = 0;
  EXPECT_FALSE(GetOverlappedResult(pipe.client.get(), read->record(), &got, FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
  EXPECT_EQ(abandonedTransfers(), abandonedBefore);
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
