// Standard streams on Windows, through _read and _write (descriptor_io.h).
//
// The browser hands over anonymous or named pipes in blocking mode, and
// Windows has no way to wait for a pipe to become readable together with an
// event. So when no input is there yet, the read is made by a thread of its
// own, into a buffer of its own, while the caller waits for that read or for
// a termination request, whichever comes first. After a request the read is
// abandoned: the thread may stay blocked in it until the process exits, and
// its buffer is never freed, so a late read harms nothing. Input that is
// already there (the body of a frame after its length, a burst of requests)
// is read directly, without the extra thread hop.
//
// A blocked write (the browser not reading) is cut short through
// TerminationCancelsBlockingIo, which cancels synchronous I/O.

#include "channel/stream_io.h"

#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/descriptor_io.h"
#include "channel/termination.h"
#include "channel/termination_win.h"

namespace {

// Most bytes one waited-for read hands over; the caller reads the rest
// directly, since it is then there.
constexpr std::size_t kWaitedReadSize = 65536;

// Whether a read of `fd` would return at once: bytes are in the pipe, or its
// writer has gone (end of input), or it is a file.
bool readWouldNotWait(int fd) {
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  DWORD available = 0;
  if (PeekNamedPipe(handle, nullptr, 0, nullptr, &available, nullptr)) return available > 0;
  return GetLastError() == ERROR_BROKEN_PIPE || GetFileType(handle) == FILE_TYPE_DISK;
}

// The thread that waits for input of one descriptor on the caller's behalf.
// Created on first use and never destroyed (see above).
class InputWaiter {
 public:
  static InputWaiter* forDescriptor(int fd) {
    static std::once_flag created;
    static InputWaiter* waiter = nullptr;
    std::call_once(created, [fd] {
      auto candidate = std::make_unique<InputWaiter>(fd);
      if (candidate->start()) waiter = candidate.release();
    });
    return waiter != nullptr && waiter->fd_ == fd ? waiter : nullptr;
  }

  explicit InputWaiter(int fd)
      : fd_(fd), requested_(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
        done_(CreateEventW(nullptr, FALSE, FALSE, nullptr)), buffer_(kWaitedReadSize) {}

  // Reads as readDescriptor does, but gives up when a termination request
  // comes first: false then, and the waiter is not used again.
  bool read(char* buffer, std::size_t size, ssize_t& count, int& error) {
    size_ = std::min(size, buffer_.size());
    SetEvent(requested_);
    const HANDLE events[2] = {done_, terminationWaitEvent()};
    if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0) return false;
    count = count_;
    error = error_;
    if (count > 0) std::memcpy(buffer, buffer_.data(), static_cast<std::size_t>(count));
    return true;
  }

 private:
  bool start() {
    if (requested_ == nullptr || done_ == nullptr || terminationWaitEvent() == nullptr) return false;
    try {
      std::thread(&InputWaiter::serve, this).detach();
    } catch (const std::exception&) {
      return false;  // out of threads: reads wait directly
    }
    return true;
  }

  void serve() {
    for (;;) {
      WaitForSingleObject(requested_, INFINITE);
      count_ = readDescriptor(fd_, buffer_.data(), size_);
      error_ = errno;
      SetEvent(done_);  // orders the fields above before the caller's wait ends
    }
  }

  const int fd_;
  const HANDLE requested_;  // auto-reset: one read per request
  const HANDLE done_;
  std::vector<char> buffer_;
  std::size_t size_ = 0;
  ssize_t count_ = 0;
  int error_ = 0;
};

enum class ReadOutcome { kRead, kTerminated };

ReadOutcome readOnce(int fd, char* buffer, std::size_t size, ssize_t& count) {
  if (terminationRequest() != nullptr) return ReadOutcome::kTerminated;
  InputWaiter* waiter = readWouldNotWait(fd) ? nullptr : InputWaiter::forDescriptor(fd);
  if (waiter == nullptr) {
    count = readDescriptor(fd, buffer, size);
    return ReadOutcome::kRead;
  }
  int error = 0;
  if (!waiter->read(buffer, size, count, error)) return ReadOutcome::kTerminated;
  errno = error;
  return ReadOutcome::kRead;
}

ssize_t writeCancellable(int fd, const char* data, std::size_t size) {
  const TerminationCancelsBlockingIo cancellable;
  return writeDescriptor(fd, data, size);
}

}  // namespace

StreamStatus readStream(int fd, char* buffer, std::size_t size, std::size_t& got) {
  got = 0;
  for (;;) {
    ssize_t count = 0;
    // Checked before every read: requests already queued are not served once
    // the host has been asked to end.
    if (readOnce(fd, buffer, size, count) == ReadOutcome::kTerminated) return StreamStatus::kTerminated;
    if (count > 0) {
      got = static_cast<std::size_t>(count);
      return StreamStatus::kDone;
    }
    // The C library reports a pipe whose writer has gone as end of input.
    if (count == 0) return StreamStatus::kEnd;
    if (errno != EINTR) return StreamStatus::kFailed;
  }
}

StreamStatus writeStream(int fd, const char* data, std::size_t size) {
  // Once a request is in, a write that the reader takes at once still goes
  // through; one that has to wait for the reader is cancelled.
  while (size > 0) {
    const ssize_t written = writeCancellable(fd, data, size);
    if (written > 0) {
      data += written;
      size -= static_cast<std::size_t>(written);
      continue;
    }
    if (terminationRequest() != nullptr) return StreamStatus::kTerminated;
    if (written < 0 && errno == EINTR) continue;
    return StreamStatus::kFailed;
  }
  return StreamStatus::kDone;
}
