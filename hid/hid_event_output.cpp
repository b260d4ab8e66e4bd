#include "hid/hid_event_output.h"

#include "codec/base64.h"

// A notification may take its time, and the pump must never wait: every
// report goes through the relay thread.
std::size_t NotifyingHidEventOutput::tryWrite(const HidReportBatch&, bool& owed) {
  owed = false;
  return 0;
}

void NotifyingHidEventOutput::writeReport(const unsigned char* report, std::size_t length) {
  if (onReport_) onReport_(base64Text(report, length));
}

void NotifyingHidEventOutput::writeFailure(const std::string& reason) {
  if (onFailure_) onFailure_(reason);
}
