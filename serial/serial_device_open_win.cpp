// Opening a page's serial port on Windows. Only the names of COM ports are
// opened at all: CreateFile would as readily open a file, a pipe, a disk or a
// console. A COM port is opened without sharing, which is the system's
// exclusive use: every other open of the port fails while we hold it, and
// ours fails, with the port untouched, while another program holds it.

#include "serial/serial_device_open.h"

#include <windows.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

#include "channel/termination_win.h"
#include "platform/off_thread_call_win.h"
#include "platform/system_message_win.h"
#include "serial/com_port_names.h"

namespace {

// "COM3" for "com3", "\\.\COM3" and "\\.\com3": the port itself, whatever
// spelling reached it.
std::string portIdentity(const std::string& name) {
  const std::string::size_type digits = name.find_first_of("0123456789");
  return "COM" + name.substr(digits);
}

std::string systemError(const char* what) { return std::string(what) + ": " + systemMessageUtf8(GetLastError()); }

// Opens the port exclusively for overlapped I/O, on a thread of its own: an
// outgoing Bluetooth port connects to its device inside CreateFile, which
// takes seconds, or long when the device is away. The caller waits for it
// only until the host is asked to end or its input ends; the open then goes
// on, and its thread closes the handle it gets. INVALID_HANDLE_VALUE with
// GetLastError set when it failed or was given up.
HANDLE openPortHandle(const std::string& devicePath) {
  struct Open {
    std::mutex mutex;
    bool givenUp = false;  // guarded by mutex, as the two below
    HANDLE handle = INVALID_HANDLE_VALUE;
    DWORD error = 0;
  };
  const auto open = std::make_shared<Open>();
  const bool done = callOffThread(
      [open, devicePath] {
        const HANDLE handle = CreateFileA(devicePath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                          FILE_FLAG_OVERLAPPED, nullptr);
        const DWORD error = GetLastError();
        std::lock_guard<std::mutex> lock(open->mutex);
        if (open->givenUp) {
          if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
          return;
        }
        open->handle = handle;
        open->error = error;
      },
      terminationWaitEvent());
  HANDLE handle = INVALID_HANDLE_VALUE;
  DWORD error = ERROR_OPERATION_ABORTED;
  {
    std::lock_guard<std::mutex> lock(open->mutex);
    open->givenUp = !done;
    if (done) {
      handle = open->handle;
      error = open->error;
    }
  }
  SetLastError(error);
  return handle;
}

}  // namespace

const NativeSerialHandle SerialDeviceOpening::kNoHandle = INVALID_HANDLE_VALUE;

SerialDeviceOpening::~SerialDeviceOpening() {
  if (handle_ != kNoHandle) CloseHandle(handle_);
  if (receiveHandle_ != kNoHandle) CloseHandle(receiveHandle_);
}

SerialDeviceOpening::SerialDeviceOpening(SerialDeviceOpening&& other) noexcept
    : deviceId(std::move(other.deviceId)), error(std::move(other.error)), handle_(std::exchange(other.handle_, kNoHandle)),
      receiveHandle_(std::exchange(other.receiveHandle_, kNoHandle)) {}

NativeSerialHandle SerialDeviceOpening::release() { return std::exchange(handle_, kNoHandle); }

NativeSerialHandle SerialDeviceOpening::releaseReceiveHandle() { return std::exchange(receiveHandle_, kNoHandle); }

SerialDeviceOpening openSerialDevice(const std::string& name, const DeviceInUseCheck& inUse) {
  SerialDeviceOpening opening;
  // isComPortName refuses a NUL byte with every other character outside the
  // rule, so the system sees the whole name.
  if (!isComPortName(name)) {
    opening.error = "not a serial port";
    return opening;
  }
  opening.deviceId = portIdentity(name);
  if (inUse && inUse(opening.deviceId)) {
    opening.error = "the device is open already under another name";
    return opening;
  }
  // The device namespace: "COM10" and above reach the port only through it.
  const std::string devicePath = "\\\\.\\" + opening.deviceId;
  const HANDLE port = openPortHandle(devicePath);
  if (port == INVALID_HANDLE_VALUE) {
    opening.error = GetLastError() == ERROR_ACCESS_DENIED
                        ? "exclusive use refused: the port is in use, or access to it is denied"
                        : systemError("open");
    return opening;
  }
  // A COM name can be made to lead elsewhere (a DOS device defined by any
  // program); only a device with a serial line state is a serial port.
  DCB line{};
  line.DCBlength = sizeof line;
  if (GetFileType(port) != FILE_TYPE_CHAR || !GetCommState(port, &line)) {
    CloseHandle(port);
    opening.error = "not a serial port";
    return opening;
  }
  opening.handle_ = port;
  return opening;
}
