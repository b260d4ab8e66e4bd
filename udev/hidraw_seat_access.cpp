// The udev helper of the package's hidraw rule: says what a HID interface's
// top-level collections are and whether the user at the seat may have its
// hidraw node (hid/hid_seat_access.h), as udev properties on standard
// output, for IMPORT{program}:
//
//   KORVANE_HID_COLLECTIONS=keyboard,vendor
//   KORVANE_HID_SEAT_ACCESS=0
//
// Usage: korvane-hidraw-seat-access SYSFS_PATH   (the rule passes %S%p)
//        korvane-hidraw-seat-access              (the path from $DEVPATH, under /sys)
// The path is the hidraw class device's; its HID device's report descriptor
// is read from sysfs. Exit status 1, with a line on standard error (udev
// logs it) and no properties, when that descriptor cannot be read.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "hid/hid_seat_access.h"
#include "hid/hidraw_sysfs_linux.h"

int main(int argc, char** argv) {
  std::string syspath;
  if (argc == 2) {
    syspath = argv[1];
  } else if (argc == 1 && std::getenv("DEVPATH") != nullptr) {
    syspath = std::string("/sys") + std::getenv("DEVPATH");
  } else {
    std::fprintf(stderr, "usage: %s SYSFS_PATH_OF_A_HIDRAW_DEVICE (or DEVPATH in the environment)\n", argv[0]);
    return 2;
  }
  HidReportLayout layout;
  if (!readHidrawReportLayout(syspath, layout)) {
    std::fprintf(stderr, "%s: no report descriptor at %s/device/report_descriptor\n", argv[0], syspath.c_str());
    return 1;
  }
  const SeatAccessVerdict verdict = seatAccessFor(layout);
  std::printf("KORVANE_HID_COLLECTIONS=%s\nKORVANE_HID_SEAT_ACCESS=%d\n", verdict.collections.c_str(),
              verdict.granted ? 1 : 0);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
