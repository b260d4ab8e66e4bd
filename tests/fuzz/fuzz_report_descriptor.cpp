// Fuzz target: the HID report descriptor summary and layout. Any bytes are
// read within their bounds, and the lengths it gives stay within what hidraw
// can move: a descriptor implying more is refused with its lengths 0. The
// layout, its guard and its JSON are built from the same bytes, as
// "hid_open_raw" and "hid_collections" build them.

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <json/writer.h>

#include "hid/hid_collections_json.h"
#include "hid/hid_report_guard.h"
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
  const HidReportLayout layout = parseReportDescriptor(data, size);
  const HidReportGuard guard(layout);
  const unsigned char report[] = {0x01, 0x02};
  (void)guard.withholdsInput(report, sizeof report);
  (void)Json::FastWriter().write(collectionsJson(layout));
  return 0;
}
