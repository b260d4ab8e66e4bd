#pragma once
// An eventfd as a wake-up for a thread that waits with poll: signal() makes
// the descriptor readable and it stays so (nothing ever reads it), so a
// thread told to stop sees it at its next wait however late that comes.

#include <errno.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

class EventFd {
 public:
  EventFd() : fd_(eventfd(0, EFD_CLOEXEC)), error_(fd_ < 0 ? errno : 0) {}
  ~EventFd() {
    if (fd_ >= 0) close(fd_);
  }
  EventFd(const EventFd&) = delete;
  EventFd& operator=(const EventFd&) = delete;

  int fd() const { return fd_; }
  int error() const { return error_; }  // why it could not be made, 0 when it was
  void signal() {
    const std::uint64_t one = 1;
    while (write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
  }

 private:
  int fd_;
  int error_;
};
