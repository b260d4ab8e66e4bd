#pragma once
// The serial ports as "serial_list" counts them, for code that learns of ttys
// one at a time (the device watcher) and must judge each exactly as the
// listing does. Read from sysfs only; safe on any thread.

#include <filesystem>
#include <string>
#include <vector>

struct SerialPortTty {
  std::string path;           // the device node, as "serial_list" answers it: "/dev/ttyUSB0"
  std::filesystem::path tty;  // its entry under class/tty (a link to the class device)
};

// Every serial port present, sorted by path. `sysfsRoot` is where sysfs is
// mounted ("/sys"); tests pass a fixture tree.
std::vector<SerialPortTty> listSerialPortTtys(const std::string& sysfsRoot = "/sys");

// The device node of the tty class device at `ttySyspath` when "serial_list"
// would list it; "" when it is no serial port (a virtual console, an 8250
// placeholder) or has gone.
std::string serialPortNodeOfTty(const std::string& ttySyspath);
