#include "channel/input_buffer.h"

#include <cstring>
#include <utility>

namespace {
// Fewer free bytes than this at the end of the buffer make the next read
// small: the bytes still to be cut are moved to the front first.
constexpr std::size_t kMinimumRead = 4096;
}  // namespace

InputBuffer::InputBuffer(int fd) : fd_(fd), buffer_(new char[kChunkSize]) {}

StreamStatus InputBuffer::require(std::size_t count) {
  if (available() >= count) return StreamStatus::kDone;
  makeRoom(count);
  while (available() < count) {
    std::size_t got = 0;
    const StreamStatus status = readStream(fd_, buffer_.get() + end_, capacity_ - end_, got);
    if (status != StreamStatus::kDone) return status;
    end_ += got;
  }
  return StreamStatus::kDone;
}

void InputBuffer::consume(std::size_t count) {
  begin_ += count;
  if (begin_ < end_) return;
  begin_ = end_ = 0;
  // A large frame (up to the 1 MiB limit) made the buffer grow; its memory
  // goes back once the frame has been cut.
  if (capacity_ > kChunkSize) {
    buffer_.reset(new char[kChunkSize]);
    capacity_ = kChunkSize;
  }
}

void InputBuffer::makeRoom(std::size_t count) {
  if (count > capacity_) {
    // Whole chunks, so that what follows the frame can be read with it.
    const std::size_t capacity = (count + kChunkSize - 1) / kChunkSize * kChunkSize;
    std::unique_ptr<char[]> larger(new char[capacity]);
    std::memcpy(larger.get(), data(), available());
    buffer_ = std::move(larger);
    capacity_ = capacity;
  } else if (begin_ > 0 && (begin_ + count > capacity_ || capacity_ - end_ < kMinimumRead)) {
    std::memmove(buffer_.get(), data(), available());
  } else {
    return;
  }
  end_ -= begin_;
  begin_ = 0;
}
