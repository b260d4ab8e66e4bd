#pragma once
// Writes outgoing messages to standard output as frames: a 4-byte length in
// native byte order, then the compact JSON text (with its final line feed).
//
// Callable from any thread: the main thread writes replies, serial I/O threads
// write events. One lock is held per frame, so frames never interleave, and
// each frame goes out with a single unbuffered write loop, so it reaches the
// browser at once: a browser never sees a frame that sits in a buffer.

#include <mutex>
#include <string>

#include <json/value.h>

class NMHWriter {
 public:
  explicit NMHWriter(int outputFd = 1);

  // The compact JSON text of `value`, final line feed included.
  std::string write(const Json::Value& value) const;

  // Writes one frame. Failures are not reported: if the browser has gone, the
  // host keeps serving until its input ends (SIGPIPE is ignored at start-up).
  void writeMessage(const Json::Value& value);

 private:
  int outputFd_;
  std::mutex outputMutex_;
  bool outputBroken_ = false;  // guarded by outputMutex_
};
