#pragma once
// The serial ports as "serial_list" counts them, for code that learns of ttys
// one at a time (the device watcher) and must judge each exactly as the
// listing does. Read from sysfs only; safe on any thread.

#include <string>
#include <vector>

struct SerialPortTty {
  std::string node;     // what "serial_list" answers: "/dev/ttyUSB0"
  std::string syspath;  // the tty class device in sysfs: "/sys/devices/.../tty/ttyUSB0"
};

// Every serial port present, in no particular order. `sysfsRoot` is where
// sysfs is mounted ("/sys"); tests pass a fixture tree.
std::vector<SerialPortTty> listSerialPortTtys(const std::string& sysfsRoot = "/sys");

// The device node of the tty class device at `ttySyspath` when "serial_list"
// would list it; "" when it is no serial port (a virtual console, an 8250
// placeholder) or has gone.
std::string serialPortNodeOfTty(const std::string& ttySyspath);
