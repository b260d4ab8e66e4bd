#include "hid/hid_report_guard.h"

namespace {

constexpr std::uint16_t kGenericDesktopPage = 0x01;
constexpr std::uint16_t kKeyboardPage = 0x07;

std::string usageText(const HidCollection& collection) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text = "0x";
  const unsigned value = (static_cast<unsigned>(collection.usagePage) << 16) | collection.usage;
  for (int shift = 28; shift >= 0; shift -= 4) text += digits[(value >> shift) & 0xF];
  return text;
}

}  // namespace

bool isProtectedCollectionUsage(std::uint16_t usagePage, std::uint16_t usage) {
  if (usagePage == kKeyboardPage) return true;
  if (usagePage != kGenericDesktopPage) return false;
  return usage == 0x01 || usage == 0x02 || usage == 0x06 || usage == 0x07 || (usage >= 0x80 && usage <= 0x8F);
}

HidReportGuard::HidReportGuard(const HidReportLayout& layout) : numbered(layout.numberedReports) {
  std::size_t protectedCount = 0;
  for (const HidCollection& collection : layout.collections) {
    if (collection.usagePage == kSecurityKeyUsagePage) {
      refusal = "it is a security key (usage page 0xF1D0)";
    }
    if (isProtectedCollectionUsage(collection.usagePage, collection.usage)) {
      ++protectedCount;
      protect(collection);
    }
  }
  if (refusal.empty() && protectedCount > 0 && protectedCount == layout.collections.size()) {
    refusal = "it is a keyboard, mouse or system control (top-level collection usage " +
              usageText(layout.collections.front()) + (protectedCount > 1 ? " and others" : "") + ")";
  }
}

// Every report with an item anywhere inside the collection belongs to it.
void HidReportGuard::protect(const HidCollection& collection) {
  for (int kind = 0; kind < kHidReportKinds; ++kind) {
    for (const auto& report : collection.reports[kind]) protectedNumbers[kind].insert(report.first);
  }
  for (const HidCollection& child : collection.children) protect(child);
}

bool HidReportGuard::isProtected(HidReportKind kind, std::uint32_t reportNumber) const {
  const std::set<std::uint8_t>& numbers = protectedNumbers[kind];
  if (numbers.empty()) return false;
  if (!numbered) return numbers.count(0) > 0;
  return reportNumber <= 0xFF && numbers.count(static_cast<std::uint8_t>(reportNumber)) > 0;
}

bool HidReportGuard::withholdsInput(const unsigned char* report, std::size_t length) const {
  if (!guardsInput()) return false;
  if (!numbered) return isProtected(kInputReport, 0);
  return length == 0 || isProtected(kInputReport, report[0]);
}
