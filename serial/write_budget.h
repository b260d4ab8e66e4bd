#pragma once
// How many bytes may wait to be written to serial ports: per port and for the
// whole process. The memory is spent when "serial_send_raw" decodes a payload
// on the main thread, so that is where bytes are reserved; the port's I/O
// thread gives them back once they are written or dropped.

#include <atomic>
#include <cstddef>
#include <utility>
#include <vector>

class WriteBudget {
 public:
  static constexpr std::size_t kBytesPerPort = std::size_t{8} << 20;      // 8 MiB
  static constexpr std::size_t kBytesPerProcess = std::size_t{32} << 20;  // 32 MiB

  WriteBudget() = default;
  WriteBudget(const WriteBudget&) = delete;
  WriteBudget& operator=(const WriteBudget&) = delete;

  // Reserves `bytes` for this port; false, reserving nothing, when that would
  // take the port or the process past its limit. Main thread.
  bool reserve(std::size_t bytes);
  // Any thread.
  void release(std::size_t bytes);

  std::size_t reservedByPort() const { return port_.load(); }
  static std::size_t reservedByProcess() { return process_.load(); }

 private:
  std::atomic<std::size_t> port_{0};
  static std::atomic<std::size_t> process_;
};

// Bytes waiting to be written, holding their reservation until they go.
class ReservedBytes {
 public:
  ReservedBytes(std::vector<unsigned char> bytes, WriteBudget& budget) : bytes_(std::move(bytes)), budget_(&budget) {}
  ~ReservedBytes() {
    if (budget_ != nullptr) budget_->release(bytes_.size());
  }
  ReservedBytes(ReservedBytes&& other) noexcept : bytes_(std::move(other.bytes_)), budget_(other.budget_) {
    other.budget_ = nullptr;
  }
  ReservedBytes& operator=(ReservedBytes&& other) noexcept {
    if (this != &other) {
      if (budget_ != nullptr) budget_->release(bytes_.size());
      bytes_ = std::move(other.bytes_);
      budget_ = std::exchange(other.budget_, nullptr);
    }
    return *this;
  }
  ReservedBytes(const ReservedBytes&) = delete;

  const std::vector<unsigned char>& bytes() const { return bytes_; }
  std::size_t size() const { return bytes_.size(); }

 private:
  std::vector<unsigned char> bytes_;
  WriteBudget* budget_;
};
