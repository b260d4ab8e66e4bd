#pragma once
// The serial ports present, for "serial_list": the device node path of each
// tty that has a real device behind it, sorted byte-wise, duplicates kept.
// Never fails: whatever cannot be read is left out. Main thread.

#include <string>
#include <vector>

// `sysfsRoot` is where sysfs is mounted ("/sys"); tests pass a fixture tree.
std::vector<std::string> listSerialPorts(const std::string& sysfsRoot = "/sys");

// Whether `path` names a terminal device node (after symbolic links): a
// character device of the tty class in sysfs, or a pseudo-terminal slave
// (those have no sysfs entry; their majors are "pts" in /proc/devices).
// Opening is not harmless for every device node (a watchdog arms, a tape
// rewinds when closed), so a page's port name is checked before it is opened.
bool isTerminalDeviceNode(const std::string& path, const std::string& sysfsRoot = "/sys",
                          const std::string& procDevices = "/proc/devices");
