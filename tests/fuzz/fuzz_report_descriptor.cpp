// Fuzz target: the HID report descriptor summary. Any bytes are read within
// their bounds, and the lengths it gives stay within what hidraw can move: a
// descriptor implying more is refused with its lengths 0.

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "hid/report_descriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ReportDescriptorSummary summary = summarizeReportDescriptor(data, size);
  const std::size_t lengths[] = {summary.inputReportLength, summary.outputReportLength, summary.featureReportLength};
  for (std::size_t length : lengths) {
    if (length > kMaxReportLength || (summary.reportTooLong && length != 0)) {
      std::fprintf(stderr, "report descriptor: length %zu (refused: %d)\n", length, summary.reportTooLong);
      std::abort();
    }
  }
  return 0;
}
