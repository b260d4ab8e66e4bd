// The port listing, on small sysfs fixture trees laid out as the kernel lays
// out /sys/class/tty, and on this machine's own /sys.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pseudo_terminal.h"
#include "serial/serial_port_list.h"

namespace fs = std::filesystem;

namespace {

// A sysfs fixture tree in a temporary directory: class/tty/NAME links to
// devices/PARENT/tty/NAME, whose `device` link leads to PARENT, whose
// `driver` link (when it has one) leads to a driver directory.
class SysfsFixture {
 public:
  SysfsFixture() {
    char pattern[] = "/tmp/korvane-sysfs-XXXXXX";
    root_ = ::mkdtemp(pattern);
    fs::create_directories(root_ / "class" / "tty");
    fs::create_directories(root_ / "bus" / "drivers" / "serial");
  }
  ~SysfsFixture() { fs::remove_all(root_); }

  struct Tty {
    std::string name;
    std::string parent;     // "" for a virtual tty (no device link)
    bool parentHasDriver;
    std::string type;       // "" when the tty has no type attribute
    std::string devname;    // "" when uevent has no DEVNAME
  };

  void add(const Tty& tty) {
    const fs::path parent = tty.parent.empty() ? root_ / "devices" / "virtual" : root_ / "devices" / tty.parent;
    const fs::path node = parent / "tty" / tty.name;
    fs::create_directories(node);
    fs::create_directory_symlink(fs::relative(node, root_ / "class" / "tty"), root_ / "class" / "tty" / tty.name);
    if (!tty.parent.empty()) {
      fs::create_directory_symlink("../..", node / "device");
      if (tty.parentHasDriver && !fs::exists(parent / "driver")) {
        fs::create_directory_symlink(fs::relative(root_ / "bus" / "drivers" / "serial", parent), parent / "driver");
      }
    }
    if (!tty.type.empty()) std::ofstream(node / "type") << tty.type << "\n";
    std::ofstream uevent(node / "uevent");
    uevent << "MAJOR=4\nMINOR=64\n";
    if (!tty.devname.empty()) uevent << "DEVNAME=" << tty.devname << "\n";
  }

  std::string root() const { return root_.string(); }

 private:
  fs::path root_;
};

TEST(SerialPortList, ListsTtysWithARealDeviceBehindThem) {
  SysfsFixture sysfs;
  const SysfsFixture::Tty ttys[] = {
      {"ttyS0", "pnp0/00:05", true, "4", "ttyS0"},                 // 16550A
      {"ttyS1", "platform/serial8250", true, "4", "ttyS1"},
      {"ttyS2", "platform/serial8250", true, "0", "ttyS2"},        // no UART answered: left out
      {"ttyS10", "platform/serial8250", true, "4", "ttyS10"},
      {"ttyUSB0", "pci0/usb1/1-1/1-1:1.0/ttyUSB0", true, "", "ttyUSB0"},
      {"ttyACM0", "pci0/usb1/1-2/1-2:1.0", true, "", "ttyACM0"},
      {"ttyAMA0", "platform/fe201000.serial", true, "84", ""},     // name from the entry itself
      {"ttyX0", "platform/unbound", false, "4", "ttyX0"},          // no driver bound: left out
      {"tty0", "", false, "", "tty0"},                              // virtual terminals and the like
      {"tty", "", false, "", "tty"},
      {"console", "", false, "", "console"},
      {"ptmx", "", false, "", "ptmx"},
      {"ttyp0", "", false, "", "ttyp0"},                            // legacy pseudo-terminal
  };
  for (const auto& tty : ttys) sysfs.add(tty);

  const std::vector<std::string> expected = {"/dev/ttyACM0", "/dev/ttyAMA0", "/dev/ttyS0", "/dev/ttyS1",
                                             "/dev/ttyS10",  "/dev/ttyUSB0"};
  EXPECT_EQ(listSerialPorts(sysfs.root()), expected);
}

TEST(SerialPortList, NodeNamesComeFromUeventSortedBytewiseDuplicatesKept) {
  SysfsFixture sysfs;
  sysfs.add({"ttyUSB1", "usb/a", true, "", "ttyUSB1"});
  sysfs.add({"ttyUSB1-again", "usb/b", true, "", "ttyUSB1"});
  sysfs.add({"ttyMFD0", "pci/mfd", true, "", "serial/mfd0"});
  sysfs.add({"ttyS9", "pnp/9", true, "4", "ttyS9"});
  const std::vector<std::string> expected = {"/dev/serial/mfd0", "/dev/ttyS9", "/dev/ttyUSB1", "/dev/ttyUSB1"};
  EXPECT_EQ(listSerialPorts(sysfs.root()), expected);
}

TEST(SerialPortList, MissingSysfsGivesAnEmptyList) {
  EXPECT_TRUE(listSerialPorts("/nonexistent/korvane-sysfs").empty());
}

TEST(SerialPortList, ThisMachineListsNoVirtualTerminalsOrPseudoTerminals) {
  PseudoTerminal line;  // an open pseudo-terminal is no serial port
  for (const std::string& port : listSerialPorts()) {
    SCOPED_TRACE(port);
    EXPECT_EQ(port.rfind("/dev/", 0), 0u);
    EXPECT_NE(port, line.slavePath());
    EXPECT_NE(port, "/dev/ptmx");
    EXPECT_NE(port, "/dev/console");
    EXPECT_NE(port, "/dev/tty0");
    EXPECT_TRUE(fs::exists(port) || !fs::exists("/dev/" + fs::path(port).filename().string()));
  }
}

}  // namespace
