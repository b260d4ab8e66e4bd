#pragma once
// What a page may not touch on an interface: the reports of keyboards,
// keypads, mice, pointers and system controls (a page that read them would
// read every keystroke, passwords included), and security keys as a whole.
// Decided per top-level collection from the interface's report layout; the
// vendor collections of the same interface (configurators, LEDs, macro pads)
// stay usable.
//
// Immutable once made: the receiving threads read it beside the main thread.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "hid/hid_report_layout.h"

// Keyboard and keypad (Generic Desktop 0x06, 0x07, and the Keyboard/Keypad
// page 0x07), mouse and pointer (Generic Desktop 0x02, 0x01) and system
// control (Generic Desktop 0x80 to 0x8F) collections.
bool isProtectedCollectionUsage(std::uint16_t usagePage, std::uint16_t usage);
// The FIDO Alliance page: security keys.
constexpr std::uint16_t kSecurityKeyUsagePage = 0xF1D0;

class HidReportGuard {
 public:
  HidReportGuard() = default;  // guards nothing
  explicit HidReportGuard(const HidReportLayout& layout);

  // Why the interface is not to be opened at all ("" when it may be): every
  // top-level collection is protected, or one is a security key's.
  const std::string& openRefusal() const { return refusal; }

  // Whether report `reportNumber` of `kind` belongs to a protected
  // collection. On an interface without numbered reports every report is
  // report 0, whatever number a caller gives.
  bool isProtected(HidReportKind kind, std::uint32_t reportNumber) const;

  // Whether an input report, as the access layer reads it (report number
  // first only on an interface with numbered reports), is withheld from the
  // page. A numbered report of 0 bytes shows no number: withheld when any
  // input report is protected.
  bool withholdsInput(const unsigned char* report, std::size_t length) const;

  bool guardsInput() const { return !protectedNumbers[kInputReport].empty(); }

 private:
  void protect(const HidCollection& collection);

  bool numbered = false;
  std::set<std::uint8_t> protectedNumbers[kHidReportKinds];
  std::string refusal;
};
