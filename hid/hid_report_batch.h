#pragma once
// The input reports a pump has read since it last handed them on, oldest
// first, in one block of memory: reading a report costs no allocation, and
// the batch is handed on (and written out as events) as a whole.
//
// One thread at a time; the pump's own until it hands the batch on.

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

class HidReportBatch {
 public:
  // `byteLimit` bytes of reports, and room beyond them for one more report of
  // up to `largestReport` bytes: what a pump reads before it hands on.
  HidReportBatch(std::size_t byteLimit, std::size_t largestReport);

  std::size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }
  // Bytes of all reports together.
  std::size_t bytes() const { return used_; }
  // Whether the limit is reached: no report more is to be read into it.
  bool full() const { return used_ >= byteLimit_; }

  const unsigned char* data(std::size_t index) const { return bytes_.get() + start(index); }
  std::size_t length(std::size_t index) const { return ends_[index] - start(index); }

  // Where the next report is read to: room for the largest report, as long
  // as the batch is not full.
  unsigned char* readPosition() { return bytes_.get() + used_; }
  std::size_t readRoom() const { return capacity_ - used_; }
  // Keeps the `length` bytes just read at readPosition() as the next report.
  void commitRead(std::size_t length);
  // Adds a copy of a report. The caller keeps to the limit.
  void add(const unsigned char* report, std::size_t length);

  // Removes the reports for which `withheld(data, length)` is true, keeping
  // the others in order.
  template <typename Predicate>
  void removeIf(Predicate withheld);

  void clear() {
    ends_.clear();
    used_ = 0;
  }

 private:
  std::size_t start(std::size_t index) const { return index == 0 ? 0 : ends_[index - 1]; }

  const std::size_t byteLimit_;
  const std::size_t capacity_;
  std::unique_ptr<unsigned char[]> bytes_;
  std::vector<std::size_t> ends_;  // where each report ends in bytes_
  std::size_t used_ = 0;
};

template <typename Predicate>
void HidReportBatch::removeIf(Predicate withheld) {
  std::size_t kept = 0;
  std::size_t keptBytes = 0;
  std::size_t begin = 0;
  for (std::size_t index = 0; index < ends_.size(); ++index) {
    const std::size_t end = ends_[index];
    const unsigned char* report = bytes_.get() + begin;
    const std::size_t length = end - begin;
    begin = end;
    if (withheld(report, length)) continue;
    if (keptBytes != end - length) {
      std::copy(report, report + length, bytes_.get() + keptBytes);
    }
    keptBytes += length;
    ends_[kept++] = keptBytes;
  }
  ends_.resize(kept);
  used_ = keptBytes;
}
