// Standard streams on POSIX systems: poll on the stream and on the
// termination descriptor together, then move the bytes.

#include "channel/stream_io.h"

#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>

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

}  // namespace

StreamStatus readStream(int fd, char* buffer, std::size_t size, std::size_t& got) {
  got = 0;
  for (;;) {
    // The termination descriptor is polled with the stream before every read
    // and wins over waiting input: requests still in the pipe are not served
    // once the host has been asked to end.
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
