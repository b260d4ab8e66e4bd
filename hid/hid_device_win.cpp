// Open devices on Windows: a HID interface opened for overlapped I/O. Input
// reports come through one pending ReadFile per device that a timed-out read
// leaves pending for the next; writes and feature reports each wait for their
// own transfer, at most a second, and only until a termination request, the
// end of input (termination_win.h) or a request to remove the device
// (removable_handle_win.h).
// The last failure's text is the system's message for it.

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "hid/hid_api.h"
#include "hid/hid_device_win.h"
#include "hid/hid_platform.h"
#include "hid/hid_win.h"
#include "hid/overlapped_transfer_win.h"
#include "hid/removable_handle_win.h"
// After windows.h (hid_win.h) and the I/O control codes' macros, which the
// lean windows.h leaves out.
#include <winioctl.h>
#include <hidclass.h>
#include "hid/report_buffers.h"
#include "channel/termination_win.h"

namespace {

// Longest input or output report a device may declare, report number byte
// included (as Linux's hidraw allows). A descriptor that claims more is
// broken or hostile: its lengths would size every read and pad every write.
constexpr std::size_t kLargestReportLength = 16384;

struct LocalFreeDeleter {
  void operator()(wchar_t* text) const { LocalFree(text); }
};
// A text the system's message formatter allocated.
using SystemText = std::unique_ptr<wchar_t, LocalFreeDeleter>;

// How long a write or a feature report waits for the device. A device that
// never answers would otherwise hold the caller (the host's main thread) for
// good.
constexpr DWORD kTransferWaitMs = 1000;

}  // namespace

struct hid_device_ {
  // Shared with a pump and with a removal of the device, which may close it
  // (removable_handle_win.h).
  std::shared_ptr<RemovableHandle> handle;
  std::string path;  // as opened; Windows compares device paths without letter case
  bool blocking = true;
  std::size_t outputReportLength = 0;  // bytes, report number byte included
  std::size_t featureReportLength = 0;
  std::size_t inputReportLength = 0;
  SystemText lastError;

  // The input read: started by one hid_read_timeout, collected by the same
  // call or, when it timed out, by a later one. Null once a read was
  // abandoned (overlapped_transfer_win.h).
  std::unique_ptr<Transfer> read;
  bool readPending = false;
  // Set when a transfer of the device's was cancelled and still pended: the
  // device cannot be trusted any more, and every operation fails.
  bool failed = false;

  ~hid_device_() {
    if (!handle) return;
    endPendingRead(handle->use());
    handle->close();
  }

  // Ends the read left pending, by its record: CancelIo would cancel only
  // what the calling thread started, and a read another thread started would
  // then be waited for without end. One that does not end is abandoned.
  // True when it ended and `use` holds the handle for its result.
  bool endPendingRead(const RemovableHandle::Use& use) {
    if (!readPending) return false;
    readPending = false;
    if (use) {
      if (cancelTransfer(use.get(), read)) return true;
    } else if (WaitForSingleObject(read->event(), kCancelWaitMs) == WAIT_OBJECT_0) {
      return false;  // a removal cancelled it and closed the handle
    } else {
      abandonTransfer(read);
    }
    failed = true;
    return false;
  }

  // Keeps the system's message for the code GetLastError gives now, up to its
  // first line end; none when the system has no message for it.
  void recordError() {
    const DWORD code = GetLastError();
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, code,
        MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    if (length == 0) text = nullptr;
    if (text != nullptr) {
      if (wchar_t* lineEnd = std::wcschr(text, L'\r')) *lineEnd = L'\0';
    }
    lastError.reset(text);
  }

  void recordError(DWORD code) {
    SetLastError(code);
    recordError();
  }

  // The outcome of a transfer that did not succeed, kept for hid_error: a
  // transfer that had to be abandoned fails the device for good.
  void recordFailure(TransferResult result) {
    if (result == TransferResult::kAbandoned) failed = true;
    recordError();
  }

  // The handle for one operation, when the device may be used; none, with
  // the reason recorded, when a transfer was abandoned or the device removed.
  RemovableHandle::Use use() {
    RemovableHandle::Use use = failed ? RemovableHandle::Use() : handle->use();
    if (use) return use;
    if (handle->removed()) {
      // A read the removal cancelled is not waited for again.
      endPendingRead(use);
      recordError(ERROR_DEVICE_REMOVED);
    } else {
      recordError(ERROR_TIMEOUT);
    }
    return use;
  }
};

namespace {

// Opens for reading and writing. Sharing read only at first, so that no
// other handle writes to the device while it is ours; a device that another
// handle already holds for writing is accepted with shared writing.
WinHandle openForIo(const char* path) {
  const DWORD access = GENERIC_READ | GENERIC_WRITE;
  WinHandle handle(CreateFileA(path, access, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
  if (handle.valid()) return handle;
  return WinHandle(CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OVERLAPPED, nullptr));
}

bool readReportLengths(hid_device& device, HANDLE handle) {
  const HidFunctions& hid = hidFunctions();
  PHIDP_PREPARSED_DATA preparsed = nullptr;
  if (!hid.getPreparsedData(handle, &preparsed)) {
    device.recordError();
    return false;
  }
  HIDP_CAPS caps{};
  const NTSTATUS status = hid.getCaps(preparsed, &caps);
  hid.freePreparsedData(preparsed);
  if (status != kHidpStatusSuccess) {
    device.recordError(ERROR_INVALID_DATA);
    return false;
  }
  if (caps.InputReportByteLength > kLargestReportLength || caps.OutputReportByteLength > kLargestReportLength) {
    device.recordError(ERROR_INVALID_DATA);
    return false;
  }
  device.outputReportLength = caps.OutputReportByteLength;
  device.featureReportLength = caps.FeatureReportByteLength;
  device.inputReportLength = caps.InputReportByteLength;
  return true;
}

// Lengths a caller passes are cut to what one call can move and report.
DWORD transferLength(std::size_t length) { return static_cast<DWORD>(std::min<std::size_t>(length, INT_MAX)); }

bool startRead(hid_device* device, HANDLE handle) {
  Transfer& read = *device->read;
  read.restart();
  std::fill(read.buffer().begin(), read.buffer().end(), 0);
  if (!ReadFile(handle, read.buffer().data(), static_cast<DWORD>(read.buffer().size()), nullptr, read.record()) &&
      GetLastError() != ERROR_IO_PENDING) {
    // Nothing is pending then: there is nothing to cancel.
    device->recordError();
    return false;
  }
  device->readPending = true;
  return true;
}

enum class ReadWait { kDone, kTimedOut, kStopped, kFailed };

ReadWait waitForRead(hid_device* device, DWORD milliseconds) {
  // The read's event first: a report that is in wins over a stop.
  switch (waitForTransfer(*device->read, {terminationWaitEvent(), device->handle->removalEvent()}, milliseconds)) {
    case WAIT_OBJECT_0:
      return ReadWait::kDone;
    case WAIT_OBJECT_0 + 1:
      return ReadWait::kStopped;
    case WAIT_TIMEOUT:
      return ReadWait::kTimedOut;
    default:
      return ReadWait::kFailed;
  }
}

// One write or feature report of the main thread, `start` given the handle
// as well: it waits at most kTransferWaitMs, and only until a termination
// request, the end of input (termination_win.h) or a removal of the device;
// the report is then taken back and the transfer fails. False with the
// reason recorded.
bool transfer(hid_device* device, std::vector<unsigned char>& bytes, DWORD& transferred,
              const std::function<BOOL(HANDLE, OVERLAPPED*, std::vector<unsigned char>&)>& start) {
  const RemovableHandle::Use use = device->use();
  if (!use) return false;
  const HANDLE handle = use.get();
  const TransferResult result = completeTransfer(
      handle, bytes, [&](OVERLAPPED* record, std::vector<unsigned char>& data) { return start(handle, record, data); },
      kTransferWaitMs, {terminationWaitEvent(), device->handle->removalEvent()}, transferred);
  if (result == TransferResult::kDone) return true;
  device->recordFailure(result);
  return false;
}

using StringGetter = BOOLEAN(NTAPI*)(HANDLE, PVOID, ULONG);

int copyString(hid_device* device, StringGetter get, wchar_t* string, std::size_t maxlen) {
  const RemovableHandle::Use use = device->use();
  if (!use) return -1;
  if (!get(use.get(), string, hidStringBufferBytes(maxlen))) {
    device->recordError();
    return -1;
  }
  return 0;
}

}  // namespace

extern "C" {

hid_device* hid_open_path(const char* path) {
  if (path == nullptr || hid_init() != 0) return nullptr;
  if (!isPresentHidInterfacePath(path)) return nullptr;
  std::unique_ptr<hid_device> device(new hid_device);
  WinHandle handle = openForIo(path);
  if (!handle.valid() || !readReportLengths(*device, handle.get())) return nullptr;
  device->read = Transfer::make(device->inputReportLength);
  device->handle = RemovableHandle::make(std::move(handle));
  if (!device->read || !device->handle) return nullptr;
  device->path = path;
  // A request to remove the device closes the handle; the operations then
  // fail, and a pump ends (hid_input_pump_win.cpp).
  device->handle->watchForRemoval();
  return device.release();
}

void hid_close(hid_device* device) { delete device; }

int hid_set_nonblocking(hid_device* device, int nonblock) {
  device->blocking = (nonblock == 0);
  return 0;
}

int hid_read_timeout(hid_device* device, unsigned char* data, size_t length, int milliseconds) {
  const RemovableHandle::Use use = device->use();
  if (!use || (!device->readPending && !startRead(device, use.get()))) return -1;
  // A read that does not end in time stays pending: the next call collects
  // it instead of starting another. A read without timeout waits for a
  // report that may never come, so every wait also ends on a termination
  // request, the end of input or a removal; the read then fails and stays
  // pending for hid_close to cancel (or the removal has cancelled it).
  switch (waitForRead(device, milliseconds < 0 ? INFINITE : static_cast<DWORD>(milliseconds))) {
    case ReadWait::kDone:
      break;
    case ReadWait::kTimedOut:
      return 0;
    case ReadWait::kStopped:
      device->recordError(device->handle->removed() ? ERROR_DEVICE_REMOVED : ERROR_OPERATION_ABORTED);
      return -1;
    case ReadWait::kFailed:
      device->recordError();
      return -1;
  }
  // The read has ended: this does not wait.
  DWORD transferred = 0;
  const BOOL done = GetOverlappedResult(use.get(), device->read->record(), &transferred, FALSE);
  device->readPending = false;
  if (!done) {
    device->recordError();
    return -1;
  }
  const std::vector<unsigned char>& buffer = device->read->buffer();
  const std::vector<unsigned char> report =
      reportFromReadBuffer(buffer.data(), std::min<std::size_t>(transferred, buffer.size()));
  const std::size_t copied = std::min(length, report.size());
  if (copied > 0) std::memcpy(data, report.data(), copied);
  return static_cast<int>(copied);
}

int hid_read(hid_device* device, unsigned char* data, size_t length) {
  return hid_read_timeout(device, data, length, device->blocking ? -1 : 0);
}

int hid_write(hid_device* device, const unsigned char* data, size_t length) {
  // Windows takes output reports only at their full length.
  std::vector<unsigned char> padding;
  data = paddedOutputReport(data, length, device->outputReportLength, padding);
  std::vector<unsigned char> report(data, data + transferLength(length));
  DWORD written = 0;
  if (!transfer(device, report, written, [&](HANDLE handle, OVERLAPPED* record, std::vector<unsigned char>& bytes) {
        return WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, record);
      })) {
    return -1;
  }
  return static_cast<int>(written);
}

int hid_send_feature_report(hid_device* device, const unsigned char* data, size_t length) {
  // Windows refuses a feature report shorter than the device's feature
  // report length; a short one is zero-padded as writes are, and counts as
  // the caller's bytes sent.
  const size_t given = length;
  std::vector<unsigned char> padding;
  data = paddedOutputReport(data, length, device->featureReportLength, padding);
  std::vector<unsigned char> report(data, data + transferLength(length));
  // Not HidD_SetFeature: it takes no OVERLAPPED, and a DeviceIoControl on a
  // handle opened for overlapped I/O without one (beside the pending read of
  // hid_read or of a pump) may hang or end before the report went out. The
  // class driver sets no byte count for this request.
  DWORD ignored = 0;
  if (!transfer(device, report, ignored, [&](HANDLE handle, OVERLAPPED* record, std::vector<unsigned char>& bytes) {
        return DeviceIoControl(handle, IOCTL_HID_SET_FEATURE, bytes.data(), static_cast<DWORD>(bytes.size()), nullptr,
                               0, nullptr, record);
      })) {
    return -1;
  }
  return static_cast<int>(transferLength(given));
}

int hid_get_feature_report(hid_device* device, unsigned char* data, size_t length) {
  // The report number goes in, the report comes back, in a buffer of the
  // transfer's own: the caller's may be gone by the time a late transfer ends.
  std::vector<unsigned char> report(data, data + transferLength(length));
  DWORD transferred = 0;
  if (!transfer(device, report, transferred,
                [&](HANDLE handle, OVERLAPPED* record, std::vector<unsigned char>& bytes) {
                  const DWORD size = static_cast<DWORD>(bytes.size());
                  return DeviceIoControl(handle, IOCTL_HID_GET_FEATURE, bytes.data(), size, bytes.data(), size,
                                         nullptr, record);
                })) {
    return -1;
  }
  const std::size_t copied = std::min<std::size_t>(transferred, report.size());
  if (copied > 0) std::memcpy(data, report.data(), copied);
  return static_cast<int>(transferred);
}

int hid_get_manufacturer_string(hid_device* device, wchar_t* string, size_t maxlen) {
  return copyString(device, hidFunctions().getManufacturerString, string, maxlen);
}

int hid_get_product_string(hid_device* device, wchar_t* string, size_t maxlen) {
  return copyString(device, hidFunctions().getProductString, string, maxlen);
}

int hid_get_serial_number_string(hid_device* device, wchar_t* string, size_t maxlen) {
  return copyString(device, hidFunctions().getSerialNumberString, string, maxlen);
}

int hid_get_indexed_string(hid_device* device, int string_index, wchar_t* string, size_t maxlen) {
  const RemovableHandle::Use use = device->use();
  if (!use) return -1;
  if (!hidFunctions().getIndexedString(use.get(), static_cast<ULONG>(string_index), string,
                                       hidStringBufferBytes(maxlen))) {
    device->recordError();
    return -1;
  }
  return 0;
}

const wchar_t* hid_error(hid_device* device) { return device != nullptr ? device->lastError.get() : nullptr; }

}  // extern "C"

std::string openHidDeviceId(hid_device* device) {
  std::string id = device->path;
  for (char& c : id) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return id;
}

std::shared_ptr<RemovableHandle> hidHandleOf(const hid_device* device) { return device->handle; }

std::size_t hidInputReportLengthOf(const hid_device* device) { return device->inputReportLength; }

bool hidDeviceRemoved(hid_device* device) { return device->handle->removed(); }

std::optional<std::vector<unsigned char>> takePendingHidRead(hid_device* device) {
  const RemovableHandle::Use use = device->handle->use();
  if (!device->endPendingRead(use)) return std::nullopt;
  DWORD transferred = 0;
  const BOOL done = GetOverlappedResult(use.get(), device->read->record(), &transferred, FALSE);
  if (!done || transferred == 0) return std::nullopt;
  const std::vector<unsigned char>& buffer = device->read->buffer();
  return reportFromReadBuffer(buffer.data(), std::min<std::size_t>(transferred, buffer.size()));
}
