// COM port names: cut from the display names WMI gives for the ports class,
// and the only names serial_open_raw opens on Windows. Text rules only, so
// they run on every platform.

#include "serial/com_port_names.h"

#include <gtest/gtest.h>

namespace {

TEST(ComPortNames, CutFromDisplayNames) {
  struct Case {
    const wchar_t* displayName;
    const char* port;  // null: no port
  };
  const Case cases[] = {
      {L"USB Serial Device (COM3)", "COM3"},
      {L"Bluetooth Link (COM12) extra", "COM12"},
      {L"Communications Port (COM1)", "COM1"},
      {L"Printer Port (LPT1)", nullptr},  // only "(COM" counts
      {L"USB Serial Device (com3)", nullptr},  // case-sensitive
      {L"Modem (COM7", "COM7"},  // no ")": to the end
      {L"Port (COM4) (COM5)", "COM4"},  // the first
      {L"Port (LPT2) (COM6)", "COM6"},  // the first that starts with "(COM"
      {L"(COM)", "COM"},
      {L"Serial (COM9\u00e9)", nullptr},  // beyond ASCII: left out, not cut short
      {L"Serial (COM9) caf\u00e9", "COM9"},  // beyond ASCII outside the name is fine
      {L"", nullptr},
      {L"COM3", nullptr},
  };
  for (const Case& c : cases) {
    const std::optional<std::string> port = comPortNameOfDeviceName(c.displayName);
    if (c.port == nullptr) {
      EXPECT_FALSE(port.has_value()) << *port;
    } else {
      EXPECT_EQ(port.value_or("<none>"), c.port);
    }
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
