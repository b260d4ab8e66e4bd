// When standard output is a pipe (as a browser hands it over), the host opens
// the pipe once more through /proc/self/fd: an open file description of its
// own, non-blocking, which the browser does not share. Why: writeStream must
// poll before every write and write at most PIPE_BUF bytes at a time, because
// a blocking pipe could otherwise hold a write (and so the host) past a
// termination request. A write on our own non-blocking description cannot
// block: it goes out at once, whole if the pipe has room, and only "try
// again" makes the host wait, through writeStream. That saves a poll per frame
// and splits no event of a few kilobytes into pieces.
//
// Anything else (a terminal, a file, a socket), or a pipe that cannot be
// opened again (no /proc, no reader left), is written through writeStream.

#include "channel/stream_output.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

namespace {

int openOwnNonBlockingPipe(int fd) {
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISFIFO(status.st_mode)) return -1;
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  const int own = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (own < 0) return -1;
  // Only if it is the very same pipe (a /proc that lies would be caught here).
  struct stat ownStatus {};
  if (fstat(own, &ownStatus) != 0 || ownStatus.st_ino != status.st_ino || ownStatus.st_dev != status.st_dev) {
    close(own);
    return -1;
  }
  return own;
}

}  // namespace

StreamOutput::StreamOutput(int fd) : fd_(fd), ownFd_(openOwnNonBlockingPipe(fd)) {}

StreamOutput::~StreamOutput() {
  if (ownFd_ >= 0) close(ownFd_);
}

StreamStatus StreamOutput::write(const char* data, std::size_t size) {
  if (ownFd_ < 0) return writeStream(fd_, data, size);
  while (size > 0) {
    const ssize_t written = ::write(ownFd_, data, size);
    if (written > 0) {
      data += written;
      size -= static_cast<std::size_t>(written);
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return StreamStatus::kFailed;
    // The pipe is full: writeStream waits for room (or a termination
    // request) and writes the next piece.
    const std::size_t piece = std::min<std::size_t>(size, PIPE_BUF);
    const StreamStatus status = writeStream(ownFd_, data, piece);
    if (status != StreamStatus::kDone) return status;
    data += piece;
    size -= piece;
  }
  return StreamStatus::kDone;
}

bool StreamOutput::canWriteWithoutWaiting() const { return ownFd_ >= 0; }

StreamStatus StreamOutput::writeWithoutWaiting(const char* data, std::size_t size, std::size_t& written) {
  written = 0;
  while (written < size) {
    const ssize_t count = ::write(ownFd_, data + written, size - written);
    if (count > 0) {
      written += static_cast<std::size_t>(count);
      continue;
    }
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    return StreamStatus::kFailed;
  }
  return StreamStatus::kDone;
}
