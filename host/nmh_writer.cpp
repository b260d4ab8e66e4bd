#include "host/nmh_writer.h"

#include <cstdint>
#include <cstring>

#include "host/json_text.h"
#include "host/stream_io.h"

NMHWriter::NMHWriter(int outputFd) : outputFd_(outputFd) {}

std::string NMHWriter::write(const Json::Value& value) const { return compactJsonText(value); }

void NMHWriter::writeMessage(const Json::Value& value) {
  const std::string text = write(value);
  const std::uint32_t length = static_cast<std::uint32_t>(text.size());

  // Length and text in one buffer, so a frame is written by one call in the
  // common case and a reader never sees a length without its text.
  std::string frame(sizeof length, '\0');
  std::memcpy(&frame[0], &length, sizeof length);
  frame += text;

  std::lock_guard<std::mutex> lock(outputMutex_);
  // After a failed or partial write (a broken stream, or a termination request
  // while the browser was not reading) the stream is out of step with its frames;
  // writing more would only hand the browser garbage.
  if (outputBroken_) return;
  if (writeStream(outputFd_, frame.data(), frame.size()) != StreamStatus::kDone) outputBroken_ = true;
}
