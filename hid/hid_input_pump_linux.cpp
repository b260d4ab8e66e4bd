// The input-report pump on Linux: a thread that waits with poll on the hidraw
// descriptor and on an eventfd that stop() signals, and reads one report per
// read() into one batch. hidraw frames reports itself and gives them exactly
// as the access layer's reads do: no report number on devices without
// numbered reports, the report number first on the others.

#include "hid/hid_input_pump.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "hid/hid_device_linux.h"
#include "platform/event_fd_linux.h"

namespace {

// The kernel's largest report (HID_MAX_BUFFER_SIZE, 16 KiB since Linux 5.x):
// hidraw cuts a report at the reader's buffer size, so a buffer this large
// never loses a byte of one.
constexpr std::size_t kLargestHidrawReport = 16384;

class HidrawInputPump : public HidInputPump {
 public:
  HidrawInputPump(int descriptor, const HidInputHandlers& handlers)
      : descriptor_(descriptor), handlers_(handlers), batch_(kMaxBytesPerHandOn, kLargestHidrawReport) {}

  ~HidrawInputPump() override {
    stop_.signal();
    if (thread_.joinable()) thread_.join();
  }

  bool start(std::string& reason) {
    if (stop_.fd() < 0) {
      reason = std::strerror(stop_.error());
      return false;
    }
    return startPumpThread(thread_, handlers_, [this] { pump(); }, reason);
  }

 private:
  void pump() {
    for (;;) {
      pollfd ready[2] = {{stop_.fd(), POLLIN, 0}, {descriptor_, POLLIN, 0}};
      if (poll(ready, 2, -1) < 0) {
        if (errno == EINTR) continue;
        handlers_.onFailure(std::strerror(errno));
        return;
      }
      // Stop wins over a device that keeps sending.
      if (ready[0].revents != 0) return;
      // What the kernel holds is read before any of it is handed on: the
      // kernel keeps 63 reports for a reader and drops newer ones, and
      // every report handed on together costs one write, not one each.
      const int ended = drainReports();
      if (!batch_.empty()) handlers_.onReports(batch_);
      batch_.clear();
      const bool hungUp = (ready[1].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
      // After a full drain poll answers at once while more is waiting, and a
      // stop is seen in between.
      if (ended == 0 || (ended == EAGAIN && !hungUp)) continue;
      // After an unplug, poll says POLLERR | POLLHUP and read fails with EIO.
      handlers_.onFailure(std::strerror(ended == EAGAIN ? ENODEV : ended));
      return;
    }
  }

  // Reads reports into the batch, one read() each, until none is left or
  // one hand-on's worth has been read. 0 when it stopped there; else the
  // errno that ended the reading, EAGAIN when the kernel simply had no more.
  int drainReports() {
    while (batch_.size() < kMaxReportsPerHandOn && !batch_.full()) {
      const ssize_t count = read(descriptor_, batch_.readPosition(), kLargestHidrawReport);
      if (count > 0) {
        batch_.commitRead(static_cast<std::size_t>(count));
        continue;
      }
      if (count == 0) return EAGAIN;
      if (errno != EINTR) return errno;
    }
    return 0;
  }

  const int descriptor_;  // the record's: it outlives the pump
  const HidInputHandlers handlers_;
  HidReportBatch batch_;  // pump thread only
  EventFd stop_;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<HidInputPump> startHidInputPump(hid_device* device, const HidInputHandlers& handlers,
                                                std::string& reason) {
  auto pump = std::make_unique<HidrawInputPump>(hidrawDescriptorOf(device), handlers);
  if (!pump->start(reason)) return nullptr;
  return pump;
}
