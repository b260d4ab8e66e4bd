#pragma once
// Reading and writing the host's standard streams, for the frame reader and
// the frame writer. The browser may hand over pipes in non-blocking mode, so
// "not ready now" (EAGAIN) only ever means waiting; it is never taken as a
// broken stream. Every wait also ends when the host is asked to end
// (termination.h). Safe on any thread, one caller per descriptor at a time.

#include <cstddef>

enum class StreamStatus {
  kDone,        // the bytes were moved
  kEnd,         // end of input
  kFailed,      // the stream is broken (a read or write error)
  kTerminated,  // the host was asked to end before the bytes could be moved
};

// Reads between 1 and `size` bytes into `buffer`, waiting for them; `got` is
// their count when the result is kDone. Ends with kTerminated, reading
// nothing more, as soon as a termination request is in.
StreamStatus readStream(int fd, char* buffer, std::size_t size, std::size_t& got);

// Writes all `size` bytes, waiting as long as the reader takes to make room.
// Once a termination request is in it still writes what the stream takes
// without waiting, and ends with kTerminated where it would have to wait.
StreamStatus writeStream(int fd, const char* data, std::size_t size);
