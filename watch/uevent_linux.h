#pragma once
// The kernel's device events ("uevents") as it multicasts them on a
// NETLINK_KOBJECT_UEVENT socket to its group 1. This needs no udev daemon:
// the kernel sends them itself. (A udev daemon re-sends each event on group 2
// once its rules have run; that one is not listened to.)

#include <cstddef>
#include <cstdint>
#include <string>

struct Uevent {
  std::string action;     // "add", "remove", "bind", "change", ...
  std::string devpath;    // "/devices/.../hidraw/hidraw0": the device's sysfs path less "/sys"
  std::string subsystem;  // "hidraw", "tty", ...
  std::string devname;    // "hidraw0", "ttyUSB0", "bus/usb/001/002"; "" for a device without a node
  std::uint64_t seqnum = 0;  // the kernel numbers its events in the order it sends them; 0 when absent
};

// The number of the kernel's latest device event, or 0 when it cannot be
// read. The kernel makes a device visible in sysfs before it numbers the
// device's "add", and hides it before it numbers its "remove": a listing
// made after reading N reflects every event up to N.
std::uint64_t latestUeventNumber(const std::string& sysfsRoot = "/sys");

// Reads one message as the kernel writes it: "ACTION@DEVPATH", then
// "KEY=value" fields, each ending in a NUL byte. False for anything else
// (a udev daemon's binary messages, a truncated or malformed one).
bool parseUevent(const char* message, std::size_t size, Uevent& event);

enum class UeventStatus {
  kEvent,     // `event` holds the next event
  kNone,      // nothing to read now (or a message that was not the kernel's)
  kOverflow,  // the kernel dropped events: the socket's queue was full
  kFailed,    // the socket is broken; `error` holds errno
};

// Owns the socket. Non-blocking: wait for descriptor() to be readable.
class UeventSocket {
 public:
  UeventSocket() = default;
  ~UeventSocket();
  UeventSocket(const UeventSocket&) = delete;
  UeventSocket& operator=(const UeventSocket&) = delete;

  // Opens the socket and joins the kernel's group; false with errno's text.
  bool open(std::string& reason);
  int descriptor() const { return fd_; }

  // Takes one message off the socket. Messages that did not come from the
  // kernel itself are skipped (another process may send to the group).
  UeventStatus receive(Uevent& event, int& error);

  // Reads and drops every message queued now. After an overflow the kernel
  // drops each new event, without another error, until the queue has been
  // read empty: only then does a listing miss nothing that follows it.
  void discardQueued();

 private:
  int fd_ = -1;
};
