#include "hid/overlapped_transfer_win.h"

namespace {

enum class Wait { kEnded, kTimedOut, kStopped, kFailed };

Wait waitForEnd(Transfer& transfer, DWORD limitMs, HANDLE stop) {
  const HANDLE events[2] = {transfer.event(), stop};
  // The transfer's event first: a transfer that has ended wins over a stop.
  switch (WaitForMultipleObjects(stop != nullptr ? 2 : 1, events, FALSE, limitMs)) {
    case WAIT_OBJECT_0:
      return Wait::kEnded;
    case WAIT_OBJECT_0 + 1:
      return Wait::kStopped;
    case WAIT_TIMEOUT:
      return Wait::kTimedOut;
    default:
      return Wait::kFailed;
  }
}

}  // namespace

bool completeTransfer(HANDLE handle, const std::function<BOOL(OVERLAPPED*)>& start, DWORD limitMs, HANDLE stop,
                      DWORD& transferred) {
  Transfer transfer;
  if (!transfer.ready()) return false;
  if (!start(transfer.record()) && GetLastError() != ERROR_IO_PENDING) return false;
  const Wait wait = waitForEnd(transfer, limitMs, stop);
  if (wait != Wait::kEnded) {
    // CancelIoEx fails (ERROR_NOT_FOUND) for a transfer that has ended
    // meanwhile; either way the result below is the transfer's own.
    CancelIoEx(handle, transfer.record());
  }
  const BOOL done = GetOverlappedResult(handle, transfer.record(), &transferred, TRUE);
  if (done || wait == Wait::kEnded) return done != FALSE;
  if (GetLastError() == ERROR_OPERATION_ABORTED && wait == Wait::kTimedOut) SetLastError(ERROR_TIMEOUT);
  return false;
}
