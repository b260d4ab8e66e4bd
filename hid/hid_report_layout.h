#pragma once
// The collections and reports of one HID interface, as a page describes a
// device: top-level collections with their nested collections, each holding
// the report items declared directly inside it, grouped by report kind and
// report number. Built from the report descriptor on Linux
// (report_descriptor.h) and from the system's parsed capabilities on Windows
// (hid_report_layout_win.cpp), so the portable code decides from one model
// what a page may open, read and send.

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

enum HidReportKind { kInputReport = 0, kOutputReport = 1, kFeatureReport = 2 };
constexpr int kHidReportKinds = 3;

// One main item (Input, Output or Feature) with the global and local state in
// force when it was read.
struct HidReportItem {
  std::uint32_t flags = 0;  // the main item's data: bit 0 constant, 1 variable, 2 relative, 3 wrap,
                            // 4 non-linear, 5 no preferred state, 6 null state, 7 volatile, 8 buffered bytes
  bool isRange = false;     // usages given as Usage Minimum .. Usage Maximum
  std::vector<std::uint32_t> usages;  // extended usages: page << 16 | usage
  std::uint32_t usageMinimum = 0;     // extended, when isRange
  std::uint32_t usageMaximum = 0;
  std::uint32_t reportSize = 0;  // bits per field
  std::uint32_t reportCount = 0;
  std::uint32_t unitExponent = 0;  // the Unit Exponent item's value (a 4-bit two's complement number)
  std::uint32_t unit = 0;          // the Unit item's value: seven 4-bit nibbles
  std::int64_t logicalMinimum = 0;
  std::int64_t logicalMaximum = 0;
  std::int64_t physicalMinimum = 0;
  std::int64_t physicalMaximum = 0;
};

struct HidCollection {
  std::uint16_t usagePage = 0;
  std::uint16_t usage = 0;
  std::uint8_t type = 0;  // the Collection item's value: 0 physical, 1 application, 2 logical, ...
  std::vector<HidCollection> children;
  // Items declared directly in this collection, by kind, then by report
  // number (0 on a device without numbered reports), in descriptor order.
  std::map<std::uint8_t, std::vector<HidReportItem>> reports[kHidReportKinds];
};

struct HidReportLayout {
  std::vector<HidCollection> collections;  // the top-level collections, in descriptor order
  bool numberedReports = false;            // reports carry their number as the first byte
  // Data bytes of each report, its report number byte not counted, by kind
  // and report number: every report the interface declares, inside a
  // collection or not.
  std::map<std::uint8_t, std::size_t> reportLengths[kHidReportKinds];
};
