// The serial ports present, on Windows: the COM ports of SetupAPI's ports
// setup class, by the port name each driver registered (ports_class_win.h),
// sorted as text. No management service is asked: a listing through WMI
// waits on a service that may be starting or wedged, and finds a port only
// when its display name carries "(COMn)".

#include "serial/serial_port_list.h"

#include "serial/com_port_names.h"
#include "serial/ports_class_win.h"

std::vector<std::string> listSerialPorts(const std::string&) {
  std::vector<std::string> names;
  forEachPresentPort([&](HDEVINFO, SP_DEVINFO_DATA&, const std::string& name) { names.push_back(name); });
  return comPortListing(std::move(names));
}

// listSerialPortDetails: serial_port_details_win.cpp.

// Windows names a serial port by its COM name; see com_port_names.h for why
// nothing else is opened.
bool isTerminalDeviceNode(const std::string& path, const std::string&, const std::string&) {
  return isComPortName(path);
}
