#include "hid/hid_seat_access.h"

#include "hid/hid_report_guard.h"

namespace {

constexpr std::uint16_t kGenericDesktopPage = 0x01;
constexpr std::uint16_t kFirstVendorPage = 0xFF00;

// The words match isProtectedCollectionUsage's classes.
const char* kindOf(const HidCollection& collection) {
  if (collection.usagePage == kSecurityKeyUsagePage) return "security-key";
  if (isProtectedCollectionUsage(collection.usagePage, collection.usage)) {
    if (collection.usagePage != kGenericDesktopPage) return "keyboard";
    if (collection.usage == 0x01 || collection.usage == 0x02) return "mouse";
    if (collection.usage == 0x06 || collection.usage == 0x07) return "keyboard";
    return "system-control";
  }
  return collection.usagePage >= kFirstVendorPage ? "vendor" : "other";
}

}  // namespace

SeatAccessVerdict seatAccessFor(const HidReportLayout& layout) {
  SeatAccessVerdict verdict;
  // A descriptor without collections says nothing of what its reports are.
  verdict.granted = !layout.collections.empty();
  for (const HidCollection& collection : layout.collections) {
    const std::string kind = kindOf(collection);
    if (kind != "vendor" && kind != "other") verdict.granted = false;
    verdict.collections += (verdict.collections.empty() ? "" : ",") + kind;
  }
  if (verdict.collections.empty()) verdict.collections = "none";
  return verdict;
}
