// Windows has no cheaper way to the same behaviour: writeStream as it is.

#include "channel/stream_output.h"

StreamOutput::StreamOutput(int fd) : fd_(fd) {}

StreamOutput::~StreamOutput() = default;

StreamStatus StreamOutput::write(const char* data, std::size_t size) { return writeStream(fd_, data, size); }
