#pragma once
// For tests of receiving: input reports that carry a counter, so that order
// and completeness can be checked, and a virtual device that keeps sending
// them. Lab only (uhid).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "support/uhid_device.h"

typedef std::vector<std::uint8_t> Bytes;

// Vendor page, no report numbers: 64-byte input, output and feature reports.
const Bytes kUnnumbered64 = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00,
                             0x75, 0x08, 0x95, 0x40, 0x09, 0x01, 0x81, 0x02, 0x09, 0x01, 0x91, 0x02,
                             0x09, 0x01, 0xB1, 0x02, 0xC0};

// `length` bytes (at least 3) with `counter` in the first three, big-endian,
// and a pattern that differs from report to report after them.
inline Bytes countedReport(unsigned counter, std::size_t length = 64) {
  Bytes bytes(length);
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(counter * 7 + i);
  bytes[0] = static_cast<std::uint8_t>(counter >> 16);
  bytes[1] = static_cast<std::uint8_t>(counter >> 8);
  bytes[2] = static_cast<std::uint8_t>(counter);
  return bytes;
}

// The counter of a countedReport; ~0u for anything shorter.
inline unsigned counterOf(const Bytes& bytes) {
  return bytes.size() < 3 ? ~0u : (unsigned{bytes[0]} << 16) | (unsigned{bytes[1]} << 8) | bytes[2];
}

// Sends counted 64-byte reports, 0 first, about one a millisecond (a
// full-speed USB device's fastest), until destroyed or stopped.
class ReportStream {
 public:
  explicit ReportStream(UhidDevice& device)
      : thread_([this, &device] {
          while (!stop_) {
            if (device.sendInput(countedReport(sent_))) ++sent_;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }) {}
  ~ReportStream() { stop(); }
  ReportStream(const ReportStream&) = delete;
  ReportStream& operator=(const ReportStream&) = delete;

  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<unsigned> sent_{0};
  std::thread thread_;
};
