#pragma once
// One overlapped transfer on a device handle, as the HID layer's writes and
// feature reads make them: its record, its own event, and a wait for its end
// that can be bounded. Main thread (the thread that uses the device).

#include <windows.h>

#include <functional>

#include "hid/hid_win.h"

// The record of one transfer and its own manual-reset event. The event is
// the transfer's own so that waiting for it can never be ended by another
// transfer on the same handle.
class Transfer {
 public:
  Transfer() : event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) { restart(); }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  bool ready() const { return event_.valid(); }
  OVERLAPPED* record() { return &overlapped_; }
  HANDLE event() const { return event_.get(); }
  void restart() {
    overlapped_ = OVERLAPPED{};
    overlapped_.hEvent = event_.get();
    if (event_.valid()) ResetEvent(event_.get());
  }

 private:
  WinHandle event_;
  OVERLAPPED overlapped_{};
};

// Starts a transfer on `handle` with `start` (WriteFile, DeviceIoControl: it
// is given the record to use and answers as they do) and waits for its end,
// at most `limitMs` milliseconds (INFINITE: without limit), and only until
// `stop` is set when it is not null. A transfer that has not ended by then is
// cancelled, that transfer alone (other transfers on the handle go on), and
// waited for, because the system uses its record and buffer until it has
// ended. True with the byte count when the transfer succeeded (also when it
// completed before the cancel could take it back); false with GetLastError
// set otherwise: ERROR_TIMEOUT after the limit, ERROR_OPERATION_ABORTED after
// a stop.
bool completeTransfer(HANDLE handle, const std::function<BOOL(OVERLAPPED*)>& start, DWORD limitMs, HANDLE stop,
                      DWORD& transferred);
