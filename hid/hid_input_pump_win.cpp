// The input-report pump on Windows: a thread with an overlapped ReadFile of
// its own (its own OVERLAPPED, event and buffer) on the record's handle, and
// a stop event. The HID class driver gives one report per read, report number
// first (0 for a device without numbered reports, which is dropped as the
// access layer's reads drop it), and keeps a small ring of reports for its
// readers. Reading goes on while reports are there; they are handed on in
// one batch once the next read has to wait, or one hand-on's worth has been
// read.

#include "hid/hid_input_pump.h"

#include <windows.h>

#include <thread>
#include <vector>

#include "hid/hid_device_win.h"
#include "hid/hid_win.h"

namespace {

class OverlappedInputPump : public HidInputPump {
 public:
  OverlappedInputPump(HANDLE handle, std::size_t reportLength, const HidInputHandlers& handlers)
      : handle_(handle), handlers_(handlers), buffer_(reportLength), batch_(kMaxBytesPerHandOn, reportLength),
        readDone_(CreateEventW(nullptr, TRUE, FALSE, nullptr)), stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

  ~OverlappedInputPump() override {
    SetEvent(stop_.get());
    if (thread_.joinable()) thread_.join();
  }

  bool start(std::vector<unsigned char>* firstReport, std::string& reason) {
    if (!readDone_.valid() || !stop_.valid()) {
      reason = hidSystemMessage(GetLastError());
      return false;
    }
    if (buffer_.empty()) {
      reason = "the device has no input reports";
      return false;
    }
    if (firstReport != nullptr) batch_.add(firstReport->data(), firstReport->size());
    return startPumpThread(thread_, handlers_, [this] { pump(); }, reason);
  }

 private:
  void pump() {
    if (!startRead()) return fail(GetLastError());
    for (;;) {
      // Stop first: it wins over a device that keeps sending.
      const HANDLE events[2] = {stop_.get(), readDone_.get()};
      const DWORD woken = WaitForMultipleObjects(2, events, FALSE, batch_.empty() ? INFINITE : 0);
      if (woken == WAIT_TIMEOUT) {
        handOn();
        continue;
      }
      if (woken == WAIT_OBJECT_0) return endRead();
      if (woken != WAIT_OBJECT_0 + 1) return failWhileReading(GetLastError());
      DWORD transferred = 0;
      if (!GetOverlappedResult(handle_, &read_, &transferred, FALSE)) return fail(GetLastError());
      if (transferred > 0) {
        const std::vector<unsigned char> report = reportFromReadBuffer(buffer_.data(), transferred);
        batch_.add(report.data(), report.size());
      }
      if (batch_.size() >= kMaxReportsPerHandOn || batch_.full()) handOn();
      if (!startRead()) return fail(GetLastError());
    }
  }

  bool startRead() {
    read_ = OVERLAPPED{};
    read_.hEvent = readDone_.get();
    ResetEvent(readDone_.get());
    if (ReadFile(handle_, buffer_.data(), static_cast<DWORD>(buffer_.size()), nullptr, &read_)) return true;
    return GetLastError() == ERROR_IO_PENDING;
  }

  // Cancels this pump's read only (the main thread may have transfers of its
  // own on the handle) and waits for it: the system writes into buffer_
  // until the read has ended.
  void endRead() {
    CancelIoEx(handle_, &read_);
    DWORD ignored = 0;
    GetOverlappedResult(handle_, &read_, &ignored, TRUE);
  }

  void failWhileReading(DWORD code) {
    endRead();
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

  const HANDLE handle_;  // the record's: it outlives the pump
  const HidInputHandlers handlers_;
  std::vector<unsigned char> buffer_;  // pump thread only, while read_ is pending the system's
  HidReportBatch batch_;               // pump thread only, once started
  OVERLAPPED read_{};
  WinHandle readDone_;  // manual-reset, the event of read_
  WinHandle stop_;      // manual-reset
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
