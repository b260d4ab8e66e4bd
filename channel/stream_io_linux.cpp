// Standard streams on POSIX systems: poll on the stream and on the
// termination descriptor together, then move the bytes; or, for input once
// the termination watcher runs, wait in the read itself.

#include "channel/stream_io.h"

#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>

#include "channel/interruptible_read_linux.h"
#include "channel/termination_linux.h"

namespace {

enum class Readiness { kReady, kTerminated, kFailed };

// Waits until `fd` is ready for `events` or a termination request is in. An
// error or hang-up on `fd` counts as ready: the read or write that follows
// reports it. When both are, `preferStream` says which wins.
Readiness waitReady(int fd, short events, bool preferStream) {
  for (;;) {
    pollfd waits[2] = {{fd, events, 0}, {terminationWaitDescriptor(), POLLIN, 0}};
    const int polled = poll(waits, 2, -1);
    if (polled < 0 && errno == EINTR) continue;
    if (polled < 0) return Readiness::kFailed;
    const bool streamReady = waits[0].revents != 0;
    const bool terminated = waits[1].revents != 0;
    if (streamReady && (preferStream || !terminated)) return Readiness::kReady;
    if (terminated) return Readiness::kTerminated;
  }
}

// Waits with a poll of the stream and the termination descriptor, then reads.
StreamStatus readAfterPoll(int fd, char* buffer, std::size_t size, std::size_t& got) {
  for (;;) {
    // The termination descriptor wins over waiting input: requests still in
    // the pipe are not served once the host has been asked to end.
    const Readiness readiness = waitReady(fd, POLLIN, false);
    if (readiness == Readiness::kTerminated) return StreamStatus::kTerminated;
    if (readiness == Readiness::kFailed) return StreamStatus::kFailed;
    const ssize_t count = read(fd, buffer, size);
    if (count > 0) {
      got = static_cast<std::size_t>(count);
      return StreamStatus::kDone;
    }
    if (count == 0) return StreamStatus::kEnd;
    if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return StreamStatus::kFailed;
  }
}

}  // namespace

StreamStatus readStream(int fd, char* buffer, std::size_t size, std::size_t& got) {
  got = 0;
  // The first two reads poll: a host that is asked one thing (the first
  // read) and then sees its input end (the second) never starts the watcher
  // thread, which would cost it a stack, a clone and a tenth of its page
  // faults. Later reads wait in read() itself, unless the stream was handed
  // over non-blocking.
  static int polledReads = 2;
  if (polledReads > 0) {
    --polledReads;
    return readAfterPoll(fd, buffer, size, got);
  }
  if (!startTerminationWatcher()) return readAfterPoll(fd, buffer, size, got);
  for (;;) {
    ssize_t count = 0;
    const InterruptibleReadResult result = readUnlessTerminated(fd, buffer, size, count);
    if (result == InterruptibleReadResult::kTerminated) return StreamStatus::kTerminated;
    if (count > 0) {
      got = static_cast<std::size_t>(count);
      return StreamStatus::kDone;
    }
    if (count == 0) return StreamStatus::kEnd;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return readAfterPoll(fd, buffer, size, got);
    if (errno != EINTR) return StreamStatus::kFailed;
  }
}

StreamStatus writeStream(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const Readiness readiness = waitReady(fd, POLLOUT, true);
    if (readiness == Readiness::kFailed) return StreamStatus::kFailed;
    // waitReady prefers a stream that has room, so bytes still go out
    // without waiting after a termination request; only a wait ends here.
    if (readiness == Readiness::kTerminated) return StreamStatus::kTerminated;
    // POLLOUT on a pipe promises room for PIPE_BUF bytes, and a write of at
    // most that many then completes without blocking also on a blocking pipe,
    // so no write outlasts a termination request.
    const ssize_t written = write(fd, data, std::min<std::size_t>(size, PIPE_BUF));
    if (written > 0) {
      data += written;
      size -= static_cast<std::size_t>(written);
      continue;
    }
    if (written < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    return StreamStatus::kFailed;
  }
  return StreamStatus::kDone;
}
