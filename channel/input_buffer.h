#pragma once
// Standard input taken in large chunks. One read takes whatever the pipe
// holds (up to kChunkSize bytes, more when a frame needs it), and the frame
// reader cuts frames from here: a page that writes many requests at once costs
// one read for all of them instead of two reads (length, then body) for each.
// Reading goes through stream_io.h, so waiting, "try again" and termination
// requests behave as for any read of the host's standard input.
// Main thread only.

#include <cstddef>
#include <memory>

#include "channel/stream_io.h"

class InputBuffer {
 public:
  static constexpr std::size_t kChunkSize = 65536;  // a Linux pipe's default capacity

  explicit InputBuffer(int fd);

  // Makes at least `count` bytes available, reading as long as needed.
  // Otherwise the status of the read that stopped it (what arrived stays).
  StreamStatus require(std::size_t count);

  const char* data() const { return buffer_.get() + begin_; }
  std::size_t available() const { return end_ - begin_; }
  // Drops the first `count` available bytes.
  void consume(std::size_t count);

 private:
  // Room for `count` bytes from data() on: moves what is left to the front,
  // and grows the buffer when it is too small even then.
  void makeRoom(std::size_t count);

  int fd_;
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_ = kChunkSize;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};
