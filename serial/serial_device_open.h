#pragma once
// Opening the device a page names as a serial port: only a device that is a
// serial port for a page, only when no other program uses it, and without
// touching its line settings. The platform file makes the system calls
// (serial_device_open_linux.cpp); the port object assigns the handle to its
// Boost.Asio serial_port and sets the line up.

#include <functional>
#include <string>
#include <utility>

#include <boost/asio/serial_port.hpp>

typedef boost::asio::serial_port::native_handle_type NativeSerialHandle;

// Answers whether a device, by its identity, is open already (under any name).
typedef std::function<bool(const std::string& deviceId)> DeviceInUseCheck;

// Owns the handle until it is released to a port.
class SerialDeviceOpening {
 public:
  SerialDeviceOpening() = default;
  ~SerialDeviceOpening();
  SerialDeviceOpening(SerialDeviceOpening&& other) noexcept;
  SerialDeviceOpening& operator=(SerialDeviceOpening&&) = delete;
  SerialDeviceOpening(const SerialDeviceOpening&) = delete;

  // An opening of `handle`, which was opened elsewhere (a test's FAKE line).
  static SerialDeviceOpening ofHandle(NativeSerialHandle handle, std::string deviceId) {
    SerialDeviceOpening opening;
    opening.handle_ = handle;
    opening.deviceId = std::move(deviceId);
    return opening;
  }

  bool ok() const { return error.empty(); }
  NativeSerialHandle handle() const { return handle_; }
  // Hands the handle, still held exclusively, to its new owner.
  NativeSerialHandle release();
  // The second, blocking handle of the line that Linux receives on (see
  // SerialReceiver); none on Windows. Owned until released.
  NativeSerialHandle receiveHandle() const { return receiveHandle_; }
  NativeSerialHandle releaseReceiveHandle();

  // Names the device itself, whatever name reached it (a link, "/dev//ttyS0",
  // a relative path); the same for two names of one device.
  std::string deviceId;
  // Why the device was not opened, for the log; empty on success.
  std::string error;

 private:
  friend SerialDeviceOpening openSerialDevice(const std::string&, const DeviceInUseCheck&);
  NativeSerialHandle handle_ = kNoHandle;
  NativeSerialHandle receiveHandle_ = kNoHandle;
  static const NativeSerialHandle kNoHandle;
};

// Opens `name` for reading and writing and takes exclusive use of it, so that
// other programs that ask for the port are refused. Refused, with the device
// left as it was: a name that holds a NUL byte, a device that is no serial
// port for a page, a device that `inUse` reports open already, and a port
// that another program holds. Main thread.
SerialDeviceOpening openSerialDevice(const std::string& name, const DeviceInUseCheck& inUse);
