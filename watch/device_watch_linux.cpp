// Watching devices on Linux: a thread waits with poll on the kernel's device
// events (uevent_linux.h) and on an eventfd that a stop signals. Only "add"
// and "remove" of the "hidraw" and "tty" subsystems count, judged by the
// code of the two listings ("hid_list" through the enumeration cache,
// "serial_list" through its tty rule), so an event and a listing made at the
// same moment agree.
//
// Each device is judged from sysfs when its event is taken. The kernel sends
// "add" once the device's sysfs directory and attributes are complete and
// its /dev node exists (devtmpfs makes it first); whether a user may open
// the node (a udev rule may grant that a moment later) does not matter, as
// neither the listing nor the event opens it. A device that has gone again
// before its "add" is taken is not reported, nor is its "remove".
//
// When the thread falls behind (the page does not take the events and the
// writer waits for it), the kernel drops events once the socket's queue is
// full. The watcher then drops what the queue still holds (the kernel keeps
// dropping new events until the queue is empty), lists the devices again and
// reports the difference, so a page that falls behind still ends up knowing
// the devices present. Events are numbered by the kernel; any that come in
// while the devices are listed and are no newer than the listing are
// skipped, as the listing shows their outcome.

#include "watch/device_watch.h"

#include <errno.h>
#include <poll.h>

#include <cstdint>
#include <cstring>
#include <exception>
#include <filesystem>
#include <system_error>
#include <thread>

#include "hid/hid_enumerate_linux.h"
#include "hid/hid_list_entry.h"
#include "hid/hid_platform.h"
#include "platform/event_fd_linux.h"
#include "watch/known_devices.h"
#include "channel/log.h"
#include "watch/uevent_linux.h"
#include "serial/serial_port_tty_linux.h"

namespace {

const std::string kSysfs = "/sys";

std::optional<Json::Value> describeHidraw(const std::string&, const std::string& syspath) {
  PresentHidInterface interface;
  if (!readPresentHidraw(syspath, interface)) return std::nullopt;
  return hidListEntryOf(interface);
}

std::optional<Json::Value> describeSerialPort(const std::string&, const std::string&) { return Json::Value(); }

KnownDevices::Devices presentHidraws() {
  KnownDevices::Devices present;
  for (const PresentHidInterface& interface : listPresentHidInterfaces()) present[interface.path] = interface.identity;
  return present;
}

KnownDevices::Devices presentSerialPorts() {
  KnownDevices::Devices present;
  for (const SerialPortTty& port : listSerialPortTtys(kSysfs)) {
    // The class device's own path, as the kernel's events name it.
    std::error_code unresolved;
    present[port.path] = std::filesystem::canonical(port.tty, unresolved).string();
  }
  return present;
}

class UeventDeviceWatch : public DeviceWatch {
 public:
  explicit UeventDeviceWatch(const DeviceEventSink& sink)
      : hidraws_("hidAdded", "hidRemoved", sink), serialPorts_("serialAdded", "serialRemoved", sink) {}

  ~UeventDeviceWatch() override {
    stop_.signal();
    if (thread_.joinable()) thread_.join();
  }

  bool start(std::string& reason) {
    if (stop_.fd() < 0) {
      reason = std::strerror(stop_.error());
      return false;
    }
    if (!socket_.open(reason)) return false;
    // Listed after the socket is open, so no event is missed in between.
    listedUpTo_ = latestUeventNumber(kSysfs);
    hidraws_.assume(presentHidraws());
    serialPorts_.assume(presentSerialPorts());
    try {
      thread_ = std::thread(&UeventDeviceWatch::run, this);
    } catch (const std::system_error& e) {
      reason = e.what();
      return false;
    }
    return true;
  }

 private:
  void run() {
    try {
      watch();
    } catch (const std::exception& e) {
      logRecord(std::string("Device watch ended: ") + e.what());
    }
  }

  void watch() {
    for (;;) {
      pollfd ready[2] = {{stop_.fd(), POLLIN, 0}, {socket_.descriptor(), POLLIN, 0}};
      if (poll(ready, 2, -1) < 0) {
        if (errno == EINTR) continue;
        logRecord(std::string("Device watch ended: ") + std::strerror(errno));
        return;
      }
      // One message per wait, so a stop is seen between any two of them.
      if (ready[0].revents != 0) return;
      if (!takeEvent()) return;
    }
  }

  // False when the socket has failed.
  bool takeEvent() {
    Uevent event;
    int error = 0;
    switch (socket_.receive(event, error)) {
      case UeventStatus::kEvent:
        try {
          handle(event);
        } catch (const std::exception& e) {
          // No memory for one event must not end the watching.
          logRecord(std::string("Device watch: event not reported: ") + e.what());
        }
        return true;
      case UeventStatus::kNone:
        return true;
      case UeventStatus::kOverflow:
        logRecord("Device watch: device events were lost (too many at once); listing the devices again");
        socket_.discardQueued();
        listedUpTo_ = latestUeventNumber(kSysfs);
        hidraws_.resync(presentHidraws(), describeHidraw);
        serialPorts_.resync(presentSerialPorts(), describeSerialPort);
        return true;
      case UeventStatus::kFailed:
        logRecord(std::string("Device watch ended: ") + std::strerror(error));
        return false;
    }
    return true;
  }

  void handle(const Uevent& event) {
    const bool added = event.action == "add";
    if ((!added && event.action != "remove") || event.devname.empty()) return;
    // Older than the last listing, which shows what it did already.
    // Replayed after it, a stale "remove" would drop a device that was
    // unplugged and plugged in again at the same place.
    if (event.seqnum != 0 && event.seqnum <= listedUpTo_) return;
    // Both listings name a device by its node, /dev/ and the kernel's DEVNAME.
    const std::string path = "/dev/" + event.devname;
    const std::string syspath = kSysfs + event.devpath;
    if (event.subsystem == "hidraw") {
      if (added) {
        hidraws_.added(path, syspath, describeHidraw);
      } else {
        hidraws_.removed(path, syspath);
      }
    } else if (event.subsystem == "tty") {
      if (!added) {
        serialPorts_.removed(path, syspath);
        return;
      }
      // Virtual consoles, pseudo-terminals and 8250 placeholders are ttys too.
      const std::string node = serialPortNodeOfTty(syspath);
      if (!node.empty()) serialPorts_.added(node, syspath, describeSerialPort);
    }
  }

  // The number of the latest kernel event when the devices were last listed.
  std::uint64_t listedUpTo_ = 0;
  KnownDevices hidraws_;
  KnownDevices serialPorts_;
  UeventSocket socket_;
  EventFd stop_;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<DeviceWatch> startDeviceWatch(const DeviceEventSink& sink, std::string& reason) {
  auto watch = std::make_unique<UeventDeviceWatch>(sink);
  if (!watch->start(reason)) return nullptr;
  return watch;
}
