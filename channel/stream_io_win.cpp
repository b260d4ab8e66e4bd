// Standard streams on Windows, through _read and _write (descriptor_io.h).
//
// The browser lets go of its host by closing the host's pipes; it sends no
// console event, and its kill may reach only the cmd.exe that started the
// host. So the end of input must be noticed whatever the main thread is
// doing: while it waits for a device, too. Standard input is therefore read
// ahead by a thread of its own, which keeps what it read for the frame
// reader and, at the end of input or a read error, sets the termination wait
// event (termination_win.h): every wait on a device ends then, and the
// requests already read are still served, each ending at once where it
// would wait for a device. Windows has no way to wait for an anonymous pipe
// together with an event, which is one more reason for the thread.
//
// The thread stops reading while kReadAheadLimit bytes wait to be taken, so
// that a page that sends faster than the host serves cannot fill memory;
// only then is an end of input noticed late (once the host has caught up).
// It is abandoned at exit, blocked in its read or not.
//
// A blocked write (the browser not reading) is cut short through
// TerminationCancelsBlockingIo, which cancels synchronous I/O.

#include "channel/stream_io.h"

#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/descriptor_io.h"
#include "channel/termination.h"
#include "channel/termination_win.h"

namespace {

// Most bytes one read of the thread takes.
constexpr std::size_t kReadChunk = 65536;
// What may wait for the frame reader before the thread pauses: room for
// several frames of the largest size (1 MiB).
constexpr std::size_t kReadAheadLimit = 8 * 1024 * 1024;

// The thread that reads one descriptor ahead of the caller. Created on first
// use and never destroyed (see above).
class InputReader {
 public:
  static InputReader* forDescriptor(int fd) {
    static std::once_flag created;
    static InputReader* reader = nullptr;
    std::call_once(created, [fd] {
      auto candidate = std::make_unique<InputReader>(fd);
      if (candidate->start()) reader = candidate.release();
    });
    return reader != nullptr && reader->fd_ == fd ? reader : nullptr;
  }

  explicit InputReader(int fd) : fd_(fd), available_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

  // Moves up to `size` bytes that were read ahead into `buffer`, waiting for
  // them when there are none. kDone with their count; kEnd or kFailed (errno
  // set) once all was taken and the input ended; kTerminated as soon as a
  // termination request is in.
  StreamStatus take(char* buffer, std::size_t size, std::size_t& got) {
    for (;;) {
      if (terminationRequest() != nullptr) return StreamStatus::kTerminated;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (buffered_ > 0) {
          got = takeBuffered(buffer, size);
          room_.notify_one();
          return StreamStatus::kDone;
        }
        if (ended_) {
          errno = error_;
          return error_ == 0 ? StreamStatus::kEnd : StreamStatus::kFailed;
        }
        // Under the lock: the thread sets it again with the next bytes.
        ResetEvent(available_);
      }
      // The termination event is also set at the end of input; the loop
      // then finds the end above.
      const HANDLE events[2] = {available_, terminationWaitEvent()};
      WaitForMultipleObjects(events[1] != nullptr ? 2 : 1, events, FALSE, INFINITE);
    }
  }

 private:
  bool start() {
    if (available_ == nullptr) return false;
    try {
      std::thread(&InputReader::serve, this).detach();
    } catch (const std::exception&) {
      return false;  // out of threads: reads are made directly
    }
    return true;
  }

  void serve() {
    std::vector<char> chunk(kReadChunk);
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        room_.wait(lock, [this] { return buffered_ < kReadAheadLimit; });
      }
      const ssize_t count = readDescriptor(fd_, chunk.data(), chunk.size());
      const int error = errno;
      if (count < 0 && error == EINTR) continue;
      std::lock_guard<std::mutex> lock(mutex_);
      if (count > 0) {
        chunks_.emplace_back(chunk.begin(), chunk.begin() + count);
        buffered_ += static_cast<std::size_t>(count);
        SetEvent(available_);
        continue;
      }
      // The C library reports a pipe whose writer has gone as end of input.
      ended_ = true;
      error_ = count == 0 ? 0 : error;
      SetEvent(available_);
      noteInputEnded();
      return;
    }
  }

  std::size_t takeBuffered(char* buffer, std::size_t size) {
    std::size_t got = 0;
    while (got < size && !chunks_.empty()) {
      std::vector<char>& front = chunks_.front();
      const std::size_t count = std::min(size - got, front.size() - frontTaken_);
      std::memcpy(buffer + got, front.data() + frontTaken_, count);
      got += count;
      frontTaken_ += count;
      if (frontTaken_ == front.size()) {
        chunks_.pop_front();
        frontTaken_ = 0;
      }
    }
    buffered_ -= got;
    return got;
  }

  const int fd_;
  const HANDLE available_;  // manual-reset: set while bytes or the end wait to be taken
  std::mutex mutex_;
  std::condition_variable room_;
  // Guarded by mutex_:
  std::deque<std::vector<char>> chunks_;
  std::size_t frontTaken_ = 0;  // bytes of chunks_.front() already taken
  std::size_t buffered_ = 0;
  bool ended_ = false;
  int error_ = 0;  // errno of the failed read; 0 for the end of input
};

ssize_t writeCancellable(int fd, const char* data, std::size_t size) {
  const TerminationCancelsBlockingIo cancellable;
  return writeDescriptor(fd, data, size);
}

}  // namespace

StreamStatus readStream(int fd, char* buffer, std::size_t size, std::size_t& got) {
  got = 0;
  if (InputReader* reader = InputReader::forDescriptor(fd)) return reader->take(buffer, size, got);
  for (;;) {
    // Checked before every read: requests already queued are not served once
    // the host has been asked to end.
    if (terminationRequest() != nullptr) return StreamStatus::kTerminated;
    const ssize_t count = readDescriptor(fd, buffer, size);
    if (count > 0) {
      got = static_cast<std::size_t>(count);
      return StreamStatus::kDone;
    }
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
