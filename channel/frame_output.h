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
// A thread that must never wait for the page (one that reads a device whose
// kernel drops what is not read in time) offers its frames with tryPut
// instead: they are built and written only if the lock is free and the stream
// can be written without waiting, and whatever the stream does not take at
// once stays pending for the next put or flush to write.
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

  // Appends one frame at a time to the output; tryPut hands it over.
  class FrameSink {
   public:
    explicit FrameSink(std::string& out) : out_(out) {}
    template <typename AppendText>
    void put(AppendText appendText);

   private:
    std::string& out_;
  };

  enum class TryResult {
    kBusy,     // another thread holds the output, or the stream could only
               // be written waiting: nothing was built
    kWritten,  // the frames and everything pending before them went out
    kPending,  // the stream is full: the rest waits for the next put or flush
  };
  // Builds frames with `appendFrames(FrameSink&)` and writes them, behind
  // whatever is pending, as far as the stream takes them at once; never
  // waits, neither for the lock nor for room in the stream.
  template <typename AppendFrames>
  TryResult tryPut(AppendFrames appendFrames);

 private:
  void writePending();     // lock held
  bool writePendingNow();  // lock held; whether nothing stays pending

  std::mutex mutex_;
  // Guarded by mutex_:
  StreamOutput stream_;
  std::string pending_;  // whole frames, oldest first
  bool broken_ = false;
};

template <typename AppendText>
void FrameOutput::FrameSink::put(AppendText appendText) {
  const std::size_t start = out_.size();
  out_.append(sizeof(std::uint32_t), '\0');
  appendText(out_);
  const std::uint32_t length = static_cast<std::uint32_t>(out_.size() - start - sizeof length);
  std::memcpy(&out_[start], &length, sizeof length);
}

template <typename AppendText>
void FrameOutput::put(When when, AppendText appendText) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::size_t start = pending_.size();
  try {
    FrameSink(pending_).put(appendText);
  } catch (...) {
    pending_.resize(start);  // no half-built frame stays behind
    throw;
  }
  if (when == When::kNow) writePending();
}

template <typename AppendFrames>
FrameOutput::TryResult FrameOutput::tryPut(AppendFrames appendFrames) {
  std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock() || !stream_.canWriteWithoutWaiting()) return TryResult::kBusy;
  const std::size_t start = pending_.size();
  try {
    FrameSink sink(pending_);
    appendFrames(sink);
  } catch (...) {
    pending_.resize(start);  // no half-built frame stays behind
    throw;
  }
  return writePendingNow() ? TryResult::kWritten : TryResult::kPending;
}
