// The input-report pump on Windows: a thread with an overlapped ReadFile of
// its own (its own record, event and buffer: overlapped_transfer_win.h) on
// the record's handle, and a stop event. It holds the handle for its whole
// run (removable_handle_win.h): a request of the system to remove the device
// ends the run with a failure, and the removal then closes the handle. The
// HID class driver gives one report per read, report number first (0 for a
// device without numbered reports, which is dropped as the access layer's
// reads drop it), and keeps a small ring of reports for its readers. Reading
// goes on while reports are there; they are handed on in one batch once the
// next read has to wait, or one hand-on's worth has been read.

#include "hid/hid_input_pump.h"

#include <windows.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "hid/hid_device_win.h"
#include "hid/hid_win.h"
#include "hid/overlapped_transfer_win.h"
#include "hid/removable_handle_win.h"

namespace {

class OverlappedInputPump : public HidInputPump {
 public:
  OverlappedInputPump(std::shared_ptr<RemovableHandle> handle, std::size_t reportLength,
                      const HidInputHandlers& handlers)
      : handle_(std::move(handle)), handlers_(handlers), read_(Transfer::make(reportLength)),
        batch_(kMaxBytesPerHandOn, reportLength), stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

  ~OverlappedInputPump() override {
    SetEvent(stop_.get());
    if (thread_.joinable()) thread_.join();
  }

  bool start(std::vector<unsigned char>* firstReport, std::string& reason) {
    if (!read_ || !stop_.valid()) {
      reason = hidSystemMessage(GetLastError());
      return false;
    }
    if (read_->buffer().empty()) {
      reason = "the device has no input reports";
      return false;
    }
    if (firstReport != nullptr) batch_.add(firstReport->data(), firstReport->size());
    return startPumpThread(thread_, handlers_, [this] { pump(); }, reason);
  }

 private:
  void pump() {
    const RemovableHandle::Use use = handle_->use();
    if (!use) return fail(ERROR_DEVICE_REMOVED);
    run(use.get());
  }

  void run(HANDLE handle) {
    if (!startRead(handle)) return fail(GetLastError());
    for (;;) {
      // Stop first: it wins over a device that keeps sending.
      const HANDLE events[3] = {stop_.get(), handle_->removalEvent(), read_->event()};
      const DWORD woken = WaitForMultipleObjects(3, events, FALSE, batch_.empty() ? INFINITE : 0);
      if (woken == WAIT_TIMEOUT) {
        handOn();
        continue;
      }
      if (woken == WAIT_OBJECT_0) return endRead(handle);
      if (woken == WAIT_OBJECT_0 + 1) return failWhileReading(handle, ERROR_DEVICE_REMOVED);
      if (woken != WAIT_OBJECT_0 + 2) return failWhileReading(handle, GetLastError());
      DWORD transferred = 0;
      if (!GetOverlappedResult(handle, read_->record(), &transferred, FALSE)) return fail(GetLastError());
      const std::vector<unsigned char>& buffer = read_->buffer();
      const std::size_t length = std::min<std::size_t>(transferred, buffer.size());
      if (length > 0) {
        const std::vector<unsigned char> report = reportFromReadBuffer(buffer.data(), length);
        batch_.add(report.data(), report.size());
      }
      if (batch_.size() >= kMaxReportsPerHandOn || batch_.full()) handOn();
      if (!startRead(handle)) return fail(GetLastError());
    }
  }

  bool startRead(HANDLE handle) {
    read_->restart();
    std::vector<unsigned char>& buffer = read_->buffer();
    if (ReadFile(handle, buffer.data(), static_cast<DWORD>(buffer.size()), nullptr, read_->record())) return true;
    return GetLastError() == ERROR_IO_PENDING;
  }

  // Cancels this pump's read only (the main thread may have transfers of its
  // own on the handle) and waits for it, for a while: a read that does not
  // end is abandoned, so that the pump still stops.
  void endRead(HANDLE handle) { cancelTransfer(handle, read_); }

  void failWhileReading(HANDLE handle, DWORD code) {
    endRead(handle);
    fail(code);
  }

  // What was read before the failure goes first; the pump reads nothing more.
  void fail(DWORD code) {
    handOn();
    handlers_.onFailure(hidSystemMessage(code));
  }

  void handOn() {
    if (batch_.empty()) return;
    handlers_.onReports(batch_);
    batch_.clear();
  }

  const std::shared_ptr<RemovableHandle> handle_;  // the record's
  const HidInputHandlers handlers_;
  std::unique_ptr<Transfer> read_;  // pump thread only once started; the system's while pending
  HidReportBatch batch_;            // pump thread only, once started
  WinHandle stop_;                  // manual-reset
  std::thread thread_;
};

}  // namespace

std::unique_ptr<HidInputPump> startHidInputPump(hid_device* device, const HidInputHandlers& handlers,
                                                std::string& reason) {
  // A read a timed-out read_raw left pending would take the next report
  // from under the pump; the report it already holds comes first.
  std::optional<std::vector<unsigned char>> pending = takePendingHidRead(device);
  auto pump = std::make_unique<OverlappedInputPump>(hidHandleOf(device), hidInputReportLengthOf(device), handlers);
  if (!pump->start(pending ? &*pending : nullptr, reason)) return nullptr;
  return pump;
}
