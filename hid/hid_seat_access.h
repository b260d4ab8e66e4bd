#pragma once
// Whether the user at the seat may be given an interface's hidraw node, as
// the udev helper (udev/hidraw_seat_access.cpp) decides it for the package's
// rule. Whoever opens a hidraw node reads every report of the interface, so
// an interface is handed out only when none of its top-level collections is
// one a page may not touch (a keyboard, keypad, mouse, pointer or system
// control: their reports are keystrokes and pointer moves) and none is a
// security key's. The vendor interface of a composite keyboard qualifies;
// its keyboard interface does not, nor does one interface that holds both.

#include <string>

#include "hid/hid_report_layout.h"

struct SeatAccessVerdict {
  bool granted = false;
  // What the top-level collections are, in descriptor order, comma-separated:
  // keyboard, mouse, system-control, security-key, vendor (usage pages
  // 0xFF00 and above) or other; "none" when the descriptor declares none.
  std::string collections;
};

SeatAccessVerdict seatAccessFor(const HidReportLayout& layout);
