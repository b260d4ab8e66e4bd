// COM port names: the listing made of the names the ports class registers,
// and the only names serial_open_raw opens on Windows. Text rules only, so
// they run on every platform.

#include "serial/com_port_names.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// What "serial_list" gives of the port names the ports class registers: the
// same names and order as the listing through the display names gave
// ("(COMn)"), and the ports whose display name lacks it too.
TEST(ComPortNames, ListingOfRegisteredPortNames) {
  struct Case {
    const char* what;
    std::vector<std::string> registered;  // in SetupAPI's order
    std::vector<std::string> listed;
  };
  const Case cases[] = {
      {"sorted as text", {"COM3", "COM10", "COM1", "COM2"}, {"COM1", "COM10", "COM2", "COM3"}},
      {"printer ports left out", {"LPT1", "COM4", "LPT2"}, {"COM4"}},
      {"a name twice stays twice", {"COM5", "COM5"}, {"COM5", "COM5"}},
      {"as written", {"com7", "COM6"}, {"COM6", "com7"}},
      {"no COM name, no port", {"", "COM", "COM0", "COM3 ", "\\\\.\\COM3", "Bluetooth"}, {}},
      {"none", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(comPortListing(c.registered), c.listed);
  }
}

TEST(ComPortNames, OnlyComPortsAreOpened) {
  for (const char* name : {"COM1", "COM3", "com3", "Com10", "COM256", "COM4096", "\\\\.\\COM1", "\\\\.\\com12"}) {
    EXPECT_TRUE(isComPortName(name)) << name;
  }
  for (const char* name : {
           "", "COM", "COM0", "COM01", "COM12345", "COM1:", "COM1 ", " COM1", "COM1\\", "COM-1", "COMx",
           "LPT1", "CON", "NUL", "AUX", "PRN", "COM1.txt",
           "\\\\.\\", "\\\\.\\C:", "\\\\.\\PhysicalDrive0", "\\\\.\\pipe\\COM1", "\\\\?\\COM1", "//./COM1",
           "C:\\COM1", "C:\\windows\\win.ini", "\\\\server\\share\\COM1", "/dev/ttyS0",
           "\\\\.\\GLOBALROOT\\Device\\Serial0", "\\\\.\\COM1\\x",
       }) {
    EXPECT_FALSE(isComPortName(name)) << name;
  }
}

}  // namespace
