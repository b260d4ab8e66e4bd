#include "hid/overlapped_transfer_win.h"

#include <atomic>

namespace {
std::atomic<std::size_t> abandoned{0};
}  // namespace

// The system may write into it at any time, so it is never freed; its event
// goes with it.
void abandonTransfer(std::unique_ptr<Transfer>& transfer) {
  transfer.release();
  ++abandoned;
}

std::unique_ptr<Transfer> Transfer::make(std::size_t bytes) {
  const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (event == nullptr) return nullptr;
  return std::unique_ptr<Transfer>(new Transfer(event, bytes));
}

Transfer::Transfer(HANDLE event, std::size_t bytes) : event_(event), buffer_(bytes) { restart(); }

void Transfer::restart() {
  overlapped_ = OVERLAPPED{};
  overlapped_.hEvent = event_.get();
  ResetEvent(event_.get());
}

DWORD waitForTransfer(Transfer& transfer, std::initializer_list<HANDLE> stops, DWORD limitMs) {
  HANDLE events[MAXIMUM_WAIT_OBJECTS];
  DWORD count = 0;
  events[count++] = transfer.event();
  for (const HANDLE stop : stops) {
    if (stop != nullptr && count < MAXIMUM_WAIT_OBJECTS) events[count++] = stop;
  }
  // The transfer's event first: a transfer that has ended wins over a stop.
  const DWORD woken = WaitForMultipleObjects(count, events, FALSE, limitMs);
  if (woken > WAIT_OBJECT_0 && woken < WAIT_OBJECT_0 + count) return WAIT_OBJECT_0 + 1;
  return woken;
}

bool cancelTransfer(HANDLE handle, std::unique_ptr<Transfer>& transfer) {
  // Fails (ERROR_NOT_FOUND) for a transfer that has ended meanwhile; either
  // way its end is waited for below.
  CancelIoEx(handle, transfer->record());
  if (WaitForSingleObject(transfer->event(), kCancelWaitMs) == WAIT_OBJECT_0) return true;
  abandonTransfer(transfer);
  return false;
}

TransferResult completeTransfer(HANDLE handle, std::vector<unsigned char>& bytes,
                                const std::function<BOOL(OVERLAPPED*, std::vector<unsigned char>&)>& start,
                                DWORD limitMs, std::initializer_list<HANDLE> stops, DWORD& transferred) {
  transferred = 0;
  std::unique_ptr<Transfer> transfer = Transfer::make(0);
  if (!transfer) return TransferResult::kFailed;
  transfer->buffer() = bytes;
  if (!start(transfer->record(), transfer->buffer()) && GetLastError() != ERROR_IO_PENDING) {
    return TransferResult::kFailed;
  }
  const DWORD woken = waitForTransfer(*transfer, stops, limitMs);
  if (woken != WAIT_OBJECT_0 && !cancelTransfer(handle, transfer)) {
    SetLastError(ERROR_TIMEOUT);
    return TransferResult::kAbandoned;
  }
  // The transfer has ended: this does not wait.
  const BOOL done = GetOverlappedResult(handle, transfer->record(), &transferred, FALSE);
  if (done) {
    bytes.swap(transfer->buffer());
    return TransferResult::kDone;
  }
  if (woken != WAIT_OBJECT_0 && GetLastError() == ERROR_OPERATION_ABORTED) {
    SetLastError(woken == WAIT_TIMEOUT ? ERROR_TIMEOUT : ERROR_OPERATION_ABORTED);
  }
  return TransferResult::kFailed;
}

std::size_t abandonedTransfers() { return abandoned.load(); }
