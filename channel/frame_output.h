#pragma once
// Standard output as frames, in as few writes as the protocol's order allows.
//
// Why: a write costs far more than building a small reply, so a page that
// sends many requests at once should get their replies in one write, not one
// write each. The main thread therefore may collect a reply (When::kCollect)
// while it knows that the next request is already at hand; what was collected
// goes out with flush(), which the request loop calls before it could wait for
// input or for a device, so a reply never waits for a later request. A frame
// put with When::kNow (every event) goes out at once, behind whatever was
// collected before it: frames leave in the order they were produced and are
// never split or interleaved.
//
// Any thread. One lock is held while a frame is built and while the output is
// written.

#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

#include "channel/stream_output.h"

class FrameOutput {
 public:
  enum class When { kNow, kCollect };

  explicit FrameOutput(int fd);
  FrameOutput(const FrameOutput&) = delete;
  FrameOutput& operator=(const FrameOutput&) = delete;

  // Puts one frame whose text `appendText(std::string&)` appends, built
  // straight into the output, then writes everything pending unless `when`
  // is kCollect. Failures are not reported; after one the stream is out of
  // step with its frames and nothing more is written.
  template <typename AppendText>
  void put(When when, AppendText appendText);

  // Writes what was collected.
  void flush();

 private:
  void writePending();  // lock held

  std::mutex mutex_;
  // Guarded by mutex_:
  StreamOutput stream_;
  std::string pending_;  // whole frames, oldest first
  bool broken_ = false;
};

template <typename AppendText>
void FrameOutput::put(When when, AppendText appendText) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::size_t start = pending_.size();
  pending_.append(sizeof(std::uint32_t), '\0');
  try {
    appendText(pending_);
  } catch (...) {
    pending_.resize(start);  // no half-built frame stays behind
    throw;
  }
  const std::uint32_t length = static_cast<std::uint32_t>(pending_.size() - start - sizeof length);
  std::memcpy(&pending_[start], &length, sizeof length);
  if (when == When::kNow) writePending();
}
