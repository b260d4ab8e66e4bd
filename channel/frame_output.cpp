#include "channel/frame_output.h"

namespace {
// More than this stays allocated only while it is in use (a long reply).
constexpr std::size_t kKeptCapacity = 65536;
}  // namespace

FrameOutput::FrameOutput(int fd) : stream_(fd) {}

void FrameOutput::flush() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!pending_.empty()) writePending();
}

void FrameOutput::writePending() {
  // After a failed or partial write (a broken stream, or a termination request
  // while the browser was not reading) the stream is out of step with its
  // frames; writing more would only hand the browser garbage.
  if (!broken_ && stream_.write(pending_.data(), pending_.size()) != StreamStatus::kDone) broken_ = true;
  pending_.clear();
  if (pending_.capacity() > kKeptCapacity) std::string().swap(pending_);
}

bool FrameOutput::writePendingNow() {
  std::size_t written = 0;
  if (!broken_ && stream_.writeWithoutWaiting(pending_.data(), pending_.size(), written) != StreamStatus::kDone) {
    broken_ = true;
  }
  if (broken_) written = pending_.size();  // as writePending: nothing more goes out
  pending_.erase(0, written);
  if (pending_.empty() && pending_.capacity() > kKeptCapacity) std::string().swap(pending_);
  return pending_.empty();
}
