#pragma once
// The serial ports present, for "serial_list": the device node path of each
// tty that has a real device behind it, sorted byte-wise, duplicates kept.
// Never fails: whatever cannot be read is left out. Main thread.

#include <string>
#include <vector>

// `sysfsRoot` is where sysfs is mounted ("/sys"); tests pass a fixture tree.
std::vector<std::string> listSerialPorts(const std::string& sysfsRoot = "/sys");
