#pragma once
// Standard output as the frame output writes to it: writeStream (stream_io.h)
// with the same waiting, "try again" and termination behaviour, but as few
// system calls as the platform allows. Owned by one FrameOutput, used under
// its lock.

#include <cstddef>

#include "channel/stream_io.h"

class StreamOutput {
 public:
  explicit StreamOutput(int fd);
  ~StreamOutput();
  StreamOutput(const StreamOutput&) = delete;
  StreamOutput& operator=(const StreamOutput&) = delete;

  // Writes all `size` bytes, as writeStream does.
  StreamStatus write(const char* data, std::size_t size);

  // Whether writeWithoutWaiting can be used: only where the stream is written
  // through a description of our own in non-blocking mode.
  bool canWriteWithoutWaiting() const;
  // Writes as many of the `size` bytes as the stream takes at once, never
  // waiting; `written` is their count. kDone also when it took fewer or none
  // (it is full); kFailed when the stream is broken.
  StreamStatus writeWithoutWaiting(const char* data, std::size_t size, std::size_t& written);

 private:
  int fd_;
  int ownFd_ = -1;  // a descriptor of our own for the same stream, or -1
};
