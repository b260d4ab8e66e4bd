// Windows has no cheaper way to the same behaviour: writeStream as it is.

#include "channel/stream_output.h"

StreamOutput::StreamOutput(int fd) : fd_(fd) {}

StreamOutput::~StreamOutput() = default;

StreamStatus StreamOutput::write(const char* data, std::size_t size) { return writeStream(fd_, data, size); }

// Every write may wait: the frames of a thread that must not wait go another way.
bool StreamOutput::canWriteWithoutWaiting() const { return false; }

StreamStatus StreamOutput::writeWithoutWaiting(const char*, std::size_t, std::size_t& written) {
  written = 0;
  return StreamStatus::kDone;
}
