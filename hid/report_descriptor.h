#pragma once
// What the rest of the layer needs from a HID report descriptor: the usage of
// the first top-level collection and the longest report of each kind, and
// the whole layout of collections and reports.
//
// A descriptor comes from whatever is plugged in, so its numbers are not
// trusted: lengths are computed without overflow, and a descriptor that
// implies a report longer than kMaxReportLength is marked as refused.

#include <cstddef>
#include <cstdint>

#include "hid/hid_report_layout.h"

// Longest report accepted, in bytes, report number byte included. The Linux
// kernel refuses descriptors with longer reports (HID_MAX_BUFFER_SIZE) and
// hidraw moves no more in one read or write.
constexpr std::size_t kMaxReportLength = 16384;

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
  // Some report would be longer than kMaxReportLength: the three lengths are
  // then 0, and a device with this descriptor is not to be opened (a write
  // would be padded to a length that makes no sense).
  bool reportTooLong = false;
};

// Reads `size` bytes of descriptor items. A truncated or malformed item ends
// the reading; what was read before it is kept.
ReportDescriptorSummary summarizeReportDescriptor(const std::uint8_t* descriptor, std::size_t size);

// The collections and reports the descriptor declares, read as the summary
// reads it (a truncated or malformed item ends the reading). Usages of one
// or two bytes take the usage page in force at the main item or collection
// that uses them; four-byte usages carry their own. Items outside every
// collection count for the report lengths but belong to no collection.
HidReportLayout parseReportDescriptor(const std::uint8_t* descriptor, std::size_t size);
