#pragma once
// Which character devices a page may open as a serial port: the ttys that
// "serial_list" offers (a driver and a device behind them) and pseudo-terminal
// slaves, either only while it is no process's controlling terminal and no
// console of the kernel's (class/tty/console/active). Every other tty is one
// of the user's terminals (/dev/tty, /dev/console, /dev/ptmx, the virtual
// consoles, a shell's pseudo-terminal, a login on a serial line): opened by a
// page, it would hand the page what the user types and let the page type
// into it.
//
// Judged by device number, so that the caller can hold the inode it judges
// (O_PATH) and open exactly that one. Main thread.

#include <sys/types.h>

#include <string>

// Where sysfs and procfs are mounted; tests pass fixture trees.
struct SystemRoots {
  std::string sysfs = "/sys";
  std::string proc = "/proc";
};

// "" when the character device `device` may be opened as a serial port;
// otherwise the reason it may not, for the log.
std::string whyNotASerialPort(dev_t device, const SystemRoots& roots = SystemRoots());

// Whether some process whose <procRoot>/PID/stat can be read has `device` as
// its controlling terminal (field 7, tty_nr).
bool isControllingTerminal(dev_t device, const std::string& procRoot = "/proc");
