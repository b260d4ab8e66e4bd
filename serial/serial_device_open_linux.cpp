// Opening a page's serial port on Linux. The name is resolved once, to an
// O_PATH descriptor that reaches no driver; that inode is judged, and only
// then opened for I/O through /proc/self/fd, so a link swapped between the
// check and the open cannot make the host open anything else.

#include "serial/serial_device_open.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "serial/serial_device_rule_linux.h"

namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

std::string systemError(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

std::string deviceIdOf(dev_t device) { return std::to_string(::major(device)) + ":" + std::to_string(::minor(device)); }

// Exclusive use, before any setting is touched. flock is what other
// well-behaved programs ask for; TIOCEXCL (takeExclusiveUse) then makes the
// kernel refuse every further open(2) of the tty by unprivileged programs. A
// tty that another program holds with TIOCEXCL still opens for root, so the
// flag is read first.
std::string lockAgainstOthers(int fd) {
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return "exclusive use refused: the port is locked by another program";
    return systemError("exclusive use refused");
  }
  int heldExclusively = 0;
  if (::ioctl(fd, TIOCGEXCL, &heldExclusively) == 0 && heldExclusively != 0) {
    return "exclusive use refused: another program holds the port exclusively";
  }
  return std::string();
}

std::string takeExclusiveUse(int fd) {
  if (::ioctl(fd, TIOCEXCL) != 0) return systemError("exclusive use refused");
  return std::string();
}

}  // namespace

const NativeSerialHandle SerialDeviceOpening::kNoHandle = -1;

SerialDeviceOpening::~SerialDeviceOpening() {
  if (handle_ != kNoHandle) ::close(handle_);
  if (receiveHandle_ != kNoHandle) ::close(receiveHandle_);
}

SerialDeviceOpening::SerialDeviceOpening(SerialDeviceOpening&& other) noexcept
    : deviceId(std::move(other.deviceId)), error(std::move(other.error)), handle_(std::exchange(other.handle_, kNoHandle)),
      receiveHandle_(std::exchange(other.receiveHandle_, kNoHandle)) {}

NativeSerialHandle SerialDeviceOpening::release() { return std::exchange(handle_, kNoHandle); }

NativeSerialHandle SerialDeviceOpening::releaseReceiveHandle() { return std::exchange(receiveHandle_, kNoHandle); }

SerialDeviceOpening openSerialDevice(const std::string& name, const DeviceInUseCheck& inUse) {
  SerialDeviceOpening opening;
  // The system sees the name only up to a NUL: "X\0Y" would open X while the
  // tables knew the port as "X\0Y".
  if (name.find('\0') != std::string::npos) {
    opening.error = "the name holds a NUL byte";
    return opening;
  }
  const FileDescriptor held(::open(name.c_str(), O_PATH | O_CLOEXEC));
  struct stat node {};
  if (held.get() < 0) {
    opening.error = systemError("open");
    return opening;
  }
  if (::fstat(held.get(), &node) != 0 || !S_ISCHR(node.st_mode)) {
    opening.error = "not a serial port";
    return opening;
  }
  opening.error = whyNotASerialPort(node.st_rdev);
  if (!opening.ok()) return opening;
  opening.deviceId = deviceIdOf(node.st_rdev);
  if (inUse && inUse(opening.deviceId)) {
    opening.error = "the device is open already under another name";
    return opening;
  }
  const std::string sameInode = "/proc/self/fd/" + std::to_string(held.get());
  FileDescriptor port(::open(sameInode.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (port.get() < 0) {
    opening.error = systemError("open");
    return opening;
  }
  opening.error = lockAgainstOthers(port.get());
  if (!opening.ok()) return opening;
  // The receiver's blocking description, while the tty still lets us open
  // it. Opened non-blocking too, as a blocking open of a line without CLOCAL
  // waits for the carrier; only then made to block.
  FileDescriptor receive(::open(sameInode.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (receive.get() < 0 || ::fcntl(receive.get(), F_SETFL, 0) != 0) {
    opening.error = systemError("open");
    return opening;
  }
  opening.error = takeExclusiveUse(port.get());
  if (!opening.ok()) return opening;
  opening.handle_ = port.release();
  opening.receiveHandle_ = receive.release();
  return opening;
}
