#pragma once
// What the rest of the layer needs from a HID report descriptor: the usage of
// the first top-level collection and the longest report of each kind.

#include <cstddef>
#include <cstdint>

struct ReportDescriptorSummary {
  std::uint16_t usagePage = 0;  // of the first top-level collection; 0 when there is none
  std::uint16_t usage = 0;
  // Bytes of the longest report of each kind plus one for the report number
  // byte, which is counted even when the device numbers no reports (it is then
  // 0); 0 when the descriptor has no report of that kind.
  std::size_t inputReportLength = 0;
  std::size_t outputReportLength = 0;
  std::size_t featureReportLength = 0;
  bool numberedReports = false;  // the descriptor declares report IDs
};

// Reads `size` bytes of descriptor items. A truncated or malformed item ends
// the reading; what was read before it is kept.
ReportDescriptorSummary summarizeReportDescriptor(const std::uint8_t* descriptor, std::size_t size);
