#pragma once
// Writes outgoing messages to standard output as frames: a 4-byte length in
// native byte order, then the compact JSON text (with its final line feed).
// Replies and events are built straight into the output (FrameOutput), with
// the same bytes as the compact text of the whole array.
//
// Callable from any thread: the main thread writes replies, device threads
// write events. Frames never interleave, and leave in the order they were
// produced.

#include <cstddef>
#include <string>

#include <json/value.h>

#include "channel/frame_output.h"

class NMHWriter {
 public:
  explicit NMHWriter(int outputFd = 1);

  // The compact JSON text of `value`, final line feed included.
  std::string write(const Json::Value& value) const;

  // Writes one frame at once. Failures are not reported: if the browser has
  // gone, the host keeps serving until its input ends (SIGPIPE is ignored at
  // start-up).
  void writeMessage(const Json::Value& value);

  // The reply ["@", id, result]: written at once, or with kCollect held back
  // until flush() or the next frame written at once. Main thread.
  void writeReply(const std::string& id, const Json::Value& result, FrameOutput::When when);
  void flush() { output_.flush(); }

  // The event [name, device, data], at once.
  void writeEvent(const std::string& name, const std::string& device, const std::string& data);
  // The event [name, device, base64 of the bytes], at once; the base64 text
  // is written straight into the frame.
  void writeBytesEvent(const std::string& name, const std::string& device, const unsigned char* bytes,
                       std::size_t count);

  // For many such events of one name and device: their common start, up to
  // the quote that opens the data, built once; and the text of one event
  // after it, as writeBytesEvent writes it.
  static std::string bytesEventHead(const std::string& name, const std::string& device);
  static void appendBytesEvent(std::string& out, const std::string& head, const unsigned char* bytes,
                               std::size_t count);
  // Frames built by `appendFrames(FrameOutput::FrameSink&)`, written if that
  // can be done without waiting (FrameOutput::tryPut). Any thread.
  template <typename AppendFrames>
  FrameOutput::TryResult tryWriteFrames(AppendFrames appendFrames) {
    return output_.tryPut(appendFrames);
  }

 private:
  FrameOutput output_;
};
