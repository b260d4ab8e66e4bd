#pragma once
// Overlapped transfers on a device handle, as the HID layer makes them: each
// with its record, its own event and its own buffer on the heap, a wait for
// its end that can be bounded and stopped, and a cancel whose wait is
// bounded too.
//
// The system writes into a transfer's record and buffer until the transfer
// has ended, and a cancelled transfer may still go on toward its end: a
// driver without cancel support (Bluetooth and third-party HID minidrivers
// among them) may never end it. So a transfer that still pends a while after
// its cancel is abandoned: let go of without being freed, so that neither the
// caller nor a close waits for it for good, and its memory stays the
// system's. Abandoned transfers are counted (abandonedTransfers).
//
// Threads: a transfer belongs to the thread that started it; the count may
// be read anywhere.

#include <windows.h>

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

#include "hid/hid_win.h"

// How long a cancelled transfer is waited for before it is abandoned.
constexpr DWORD kCancelWaitMs = 1000;

// The record of one transfer, its own manual-reset event and its buffer. The
// event is the transfer's own so that waiting for it can never be ended by
// another transfer on the same handle.
class Transfer {
 public:
  // A transfer with a buffer of `bytes` bytes; null when no event can be had
  // (GetLastError says why).
  static std::unique_ptr<Transfer> make(std::size_t bytes);

  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  OVERLAPPED* record() { return &overlapped_; }
  HANDLE event() const { return event_.get(); }
  std::vector<unsigned char>& buffer() { return buffer_; }
  // For the next transfer: a fresh record, the event reset.
  void restart();

 private:
  Transfer(HANDLE event, std::size_t bytes);

  WinHandle event_;
  OVERLAPPED overlapped_{};
  std::vector<unsigned char> buffer_;
};

// Cancels the pending `transfer` on `handle`, that transfer alone (other
// transfers on the handle go on), and waits at most kCancelWaitMs for its
// end. True when it has ended (its result is then GetOverlappedResult's);
// false when it still pends: it has been abandoned and `transfer` is empty.
bool cancelTransfer(HANDLE handle, std::unique_ptr<Transfer>& transfer);

enum class TransferResult {
  kDone,       // the transfer succeeded
  kFailed,     // it failed, or was cancelled and taken back: GetLastError says
               // why (ERROR_TIMEOUT after the limit, ERROR_OPERATION_ABORTED
               // after a stop, else the system's own code)
  kAbandoned,  // it was cancelled and still pended: abandoned (GetLastError
               // ERROR_TIMEOUT); the device cannot be trusted any more
};

// Starts a transfer on `handle` with `start` (WriteFile, DeviceIoControl: it
// is given the record to use and the transfer's buffer, which holds `bytes`
// on entry, and answers as they do) and waits for its end: at most `limitMs`
// milliseconds (INFINITE: without limit), and only until one of `stops` (null
// entries are skipped) is set. A transfer that has not ended by then is
// cancelled (cancelTransfer). kDone with the byte count when the transfer
// succeeded (also when it completed before the cancel could take it back),
// and `bytes` then holds the buffer as the transfer left it.
TransferResult completeTransfer(HANDLE handle, std::vector<unsigned char>& bytes,
                                const std::function<BOOL(OVERLAPPED*, std::vector<unsigned char>&)>& start,
                                DWORD limitMs, std::initializer_list<HANDLE> stops, DWORD& transferred);

// Waits for the first of `transfer`'s event and `stops` (null entries are
// skipped) for at most `limitMs` milliseconds: WAIT_OBJECT_0 when the
// transfer has ended (it wins over a stop), WAIT_OBJECT_0 + 1 for a stop,
// WAIT_TIMEOUT, or WAIT_FAILED.
DWORD waitForTransfer(Transfer& transfer, std::initializer_list<HANDLE> stops, DWORD limitMs);

// Lets go of a transfer that still pends, as cancelTransfer does when its
// wait ran out: never freed, counted.
void abandonTransfer(std::unique_ptr<Transfer>& transfer);

// How many transfers have been abandoned since the process started.
std::size_t abandonedTransfers();
