// The port listing and the rule for what a page may open, on small sysfs and
// procfs fixture trees laid out as the kernel lays them out, and on this
// machine's own /sys and /proc.

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <iterator>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pseudo_terminal.h"
#include "serial/serial_device_rule_linux.h"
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
    std::string number = "";  // "MAJOR:MINOR" under dev/char, when given
    std::string driver = "serial";  // the name of the parent's driver
  };

  void add(const Tty& tty) {
    const fs::path parent = tty.parent.empty() ? root_ / "devices" / "virtual" : root_ / "devices" / tty.parent;
    const fs::path node = parent / "tty" / tty.name;
    fs::create_directories(node);
    fs::create_directory_symlink(fs::relative(node, root_ / "class" / "tty"), root_ / "class" / "tty" / tty.name);
    if (!tty.parent.empty()) {
      fs::create_directory_symlink("../..", node / "device");
      if (tty.parentHasDriver && !fs::exists(parent / "driver")) bindDriver(parent, tty.driver);
    }
    if (!tty.type.empty()) std::ofstream(node / "type") << tty.type << "\n";
    std::ofstream uevent(node / "uevent");
    uevent << "MAJOR=4\nMINOR=64\n";
    if (!tty.devname.empty()) uevent << "DEVNAME=" << tty.devname << "\n";
    if (!tty.number.empty()) {
      addDeviceNumber(node, "tty", tty.number);
      std::ofstream(node / "dev") << tty.number << "\n";
    }
  }

  // The consoles the kernel names in class/tty/console/active ("tty0 ttyS0").
  void setActiveConsoles(const std::string& names) {
    std::ofstream(root_ / "class" / "tty" / "console" / "active") << names << "\n";
  }

  // A character device of another class: devices/virtual/CLASS/NAME.
  void addOtherDevice(const std::string& deviceClass, const std::string& name, const std::string& number) {
    const fs::path node = root_ / "devices" / "virtual" / deviceClass / name;
    fs::create_directories(node);
    addDeviceNumber(node, deviceClass, number);
  }

  // An attribute file of a device directory under devices/, as sysfs holds it.
  void writeAttribute(const std::string& file, const std::string& text) {
    fs::create_directories((root_ / "devices" / file).parent_path());
    std::ofstream(root_ / "devices" / file) << text << "\n";
  }
  void bindDriver(const fs::path& device, const std::string& driver) {
    fs::create_directories(root_ / "bus" / "drivers" / driver);
    fs::create_directory_symlink(fs::relative(root_ / "bus" / "drivers" / driver, device), device / "driver");
  }
  void setBus(const std::string& device, const std::string& bus) {
    fs::create_directories(root_ / "bus" / bus);
    fs::create_directory_symlink(fs::relative(root_ / "bus" / bus, root_ / "devices" / device),
                                 root_ / "devices" / device / "subsystem");
  }

  std::string root() const { return root_.string(); }

 private:
  // dev/char/MAJOR:MINOR leads to the device's directory, whose subsystem
  // link names its class.
  void addDeviceNumber(const fs::path& node, const std::string& deviceClass, const std::string& number) {
    fs::create_directories(root_ / "dev" / "char");
    fs::create_directories(root_ / "class" / deviceClass);
    fs::create_directory_symlink(fs::relative(node, root_ / "dev" / "char"), root_ / "dev" / "char" / number);
    fs::create_directory_symlink(fs::relative(root_ / "class" / deviceClass, node), node / "subsystem");
  }

  fs::path root_;
};

constexpr unsigned kPts = 136;

// A /proc fixture: devices lists "pts" among the character devices, and each
// process has a stat line.
class ProcFixture {
 public:
  ProcFixture() {
    char pattern[] = "/tmp/korvane-proc-XXXXXX";
    root_ = ::mkdtemp(pattern);
    std::ofstream(root_ / "devices") << "Character devices:\n  1 mem\n  4 tty\n  5 /dev/tty\n128 ptm\n"
                                     << kPts << " pts\n\nBlock devices:\n  7 loop\n";
  }
  ~ProcFixture() { fs::remove_all(root_); }
  void addProcess(int pid, const std::string& statLine) {
    fs::create_directories(root_ / std::to_string(pid));
    std::ofstream(root_ / std::to_string(pid) / "stat") << statLine << "\n";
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

// The details of each port: the USB device it belongs to, reached through its
// interface, and the driver that knows its hardware.
TEST(SerialPortList, DetailsComeFromTheUsbDeviceAndTheDriverOfEachPort) {
  SysfsFixture sysfs;
  // An FTDI adapter: usb-serial puts a port device below the interface.
  sysfs.add({"ttyUSB0", "pci0/usb1/1-3/1-3:1.0/ttyUSB0", true, "", "ttyUSB0", "", "ftdi_sio"});
  sysfs.writeAttribute("pci0/usb1/idVendor", "1d6b");  // the root hub above it is not the port's device
  sysfs.writeAttribute("pci0/usb1/idProduct", "0002");
  sysfs.writeAttribute("pci0/usb1/1-3/idVendor", "0403");
  sysfs.writeAttribute("pci0/usb1/1-3/idProduct", "6001");
  sysfs.writeAttribute("pci0/usb1/1-3/manufacturer", "QEMU");
  sysfs.writeAttribute("pci0/usb1/1-3/product", "QEMU USB SERIAL");
  sysfs.writeAttribute("pci0/usb1/1-3/serial", "USBSER-1");
  sysfs.writeAttribute("pci0/usb1/1-3/1-3:1.0/bInterfaceNumber", "00");
  // A CDC ACM board: the tty's device is the interface itself; no serial
  // number, and an interface number above 9 (sysfs writes it in hex).
  sysfs.add({"ttyACM0", "pci0/usb1/1-4/1-4:1.10", true, "", "ttyACM0", "", "cdc_acm"});
  sysfs.writeAttribute("pci0/usb1/1-4/idVendor", "2e8a");
  sysfs.writeAttribute("pci0/usb1/1-4/idProduct", "000a");
  sysfs.writeAttribute("pci0/usb1/1-4/manufacturer", "Raspberry Pi");
  sysfs.writeAttribute("pci0/usb1/1-4/product", "Pico");
  sysfs.writeAttribute("pci0/usb1/1-4/1-4:1.10/bInterfaceNumber", "0a");
  // A UART as Linux 6.1 shows it (the tty right below the PNP device), and
  // as 6.5 and later show it (below the serial core's port and controller
  // devices, whose drivers say nothing of the hardware).
  sysfs.add({"ttyS1", "pnp0/00:04", true, "4", "ttyS1"});
  sysfs.add({"ttyS0", "pnp0/00:00/00:00:0/00:00:0.0", true, "4", "ttyS0", "", "port"});
  sysfs.setBus("pnp0/00:00/00:00:0/00:00:0.0", "serial-base");
  sysfs.setBus("pnp0/00:00/00:00:0", "serial-base");
  sysfs.bindDriver(sysfs.root() + "/devices/pnp0/00:00/00:00:0", "ctrl");
  sysfs.bindDriver(sysfs.root() + "/devices/pnp0/00:00", "serial");
  sysfs.add({"ttyS4", "platform/serial8250", true, "4", "ttyS4", "", "serial8250"});
  sysfs.add({"tty0", "", false, "", "tty0"});

  const std::vector<SerialPortDetails> details = listSerialPortDetails(sysfs.root());
  const struct {
    const char* path;
    std::uint16_t vendorId, productId;
    const char *serialNumber, *manufacturer, *product;
    int interfaceNumber;
    const char* driver;
  } expected[] = {
      {"/dev/ttyACM0", 0x2e8a, 0x000a, "", "Raspberry Pi", "Pico", 10, "cdc_acm"},
      {"/dev/ttyS0", 0, 0, "", "", "", -1, "serial"},
      {"/dev/ttyS1", 0, 0, "", "", "", -1, "serial"},
      {"/dev/ttyS4", 0, 0, "", "", "", -1, "serial8250"},
      {"/dev/ttyUSB0", 0x0403, 0x6001, "USBSER-1", "QEMU", "QEMU USB SERIAL", 0, "ftdi_sio"},
  };
  ASSERT_EQ(details.size(), std::size(expected));
  const std::vector<std::string> ports = listSerialPorts(sysfs.root());
  for (std::size_t i = 0; i < details.size(); ++i) {
    SCOPED_TRACE(expected[i].path);
    EXPECT_EQ(details[i].path, ports[i]);
    EXPECT_EQ(details[i].path, expected[i].path);
    EXPECT_EQ(details[i].vendorId, expected[i].vendorId);
    EXPECT_EQ(details[i].productId, expected[i].productId);
    EXPECT_EQ(details[i].serialNumber, expected[i].serialNumber);
    EXPECT_EQ(details[i].manufacturer, expected[i].manufacturer);
    EXPECT_EQ(details[i].product, expected[i].product);
    EXPECT_EQ(details[i].interfaceNumber, expected[i].interfaceNumber);
    EXPECT_EQ(details[i].driver, expected[i].driver);
  }
}

TEST(SerialPortList, MissingSysfsGivesAnEmptyList) {
  EXPECT_TRUE(listSerialPorts("/nonexistent/korvane-sysfs").empty());
  EXPECT_TRUE(listSerialPortDetails("/nonexistent/korvane-sysfs").empty());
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
  std::vector<std::string> detailedPaths;
  for (const SerialPortDetails& port : listSerialPortDetails()) detailedPaths.push_back(port.path);
  EXPECT_EQ(detailedPaths, listSerialPorts());
}

// The rule by device number, on fixture trees: a tty whose sysfs directory
// (/sys/dev/char/MAJOR:MINOR) has a bound driver and a UART that answered,
// or a "pts" device; either only while no process in /proc has it as its
// controlling terminal and the kernel does not use it as a console.
TEST(SerialPortRule, JudgesDevicesByNumber) {
  SysfsFixture sysfs;
  sysfs.add({"ttyS0", "pnp0/00:05", true, "4", "ttyS0", "4:64"});
  sysfs.add({"ttyS2", "platform/serial8250", true, "0", "ttyS2", "4:66"});
  sysfs.add({"ttyUSB0", "usb/1-1:1.0/ttyUSB0", true, "", "ttyUSB0", "188:0"});
  sysfs.add({"ttyX0", "platform/unbound", false, "4", "ttyX0", "4:70"});
  sysfs.add({"tty1", "", false, "", "tty1", "4:1"});
  sysfs.add({"tty", "", false, "", "tty", "5:0"});
  sysfs.add({"console", "", false, "", "console", "5:1"});
  sysfs.add({"ptmx", "", false, "", "ptmx", "5:2"});
  sysfs.add({"ttyS1", "pnp0/00:04", true, "4", "ttyS1", "4:65"});
  sysfs.add({"ttyS3", "pnp0/00:06", true, "4", "ttyS3", "4:67"});
  sysfs.add({"tty0", "", false, "", "tty0", "4:0"});
  sysfs.addOtherDevice("mem", "null", "1:3");
  // The kernel writes to the virtual console in front and to ttyS3.
  sysfs.setActiveConsoles("tty0 ttyS3");

  ProcFixture proc;
  proc.addProcess(100, "100 (bash) S 1 100 100 " + std::to_string(kPts << 8 | 4) + " 100 4194560 0 0");
  // tty_nr keeps minor bits 8-19 in bits 20-31.
  proc.addProcess(101, "101 (vim) S 100 101 100 " + std::to_string((300 & 0xff) | kPts << 8 | (300 & ~0xff) << 12) +
                           " 101 0");
  // A command name may hold spaces and parentheses; field 7 counts from the last ')'.
  proc.addProcess(102, "102 (a) 1 2 3 (b) S 1 102 102 " + std::to_string(kPts << 8 | 5) + " 102 0");
  proc.addProcess(103, "103 (daemon) S 1 103 103 0 -1 0");
  // A login shell on a serial line.
  proc.addProcess(105, "105 (bash) S 1 105 105 " + std::to_string(4 << 8 | 65) + " 105 0");
  proc.addProcess(104, "garbage");
  const SystemRoots roots{sysfs.root(), proc.root()};

  const struct {
    unsigned major, minor;
    const char* why;  // "" when it may be opened
  } cases[] = {
      {4, 64, ""},
      {188, 0, ""},
      {kPts, 3, ""},
      {kPts, 103, ""},  // 103 is a process id, not a terminal
      {4, 66, "a terminal without a serial device behind it"},  // 8250 placeholder
      {4, 70, "a terminal without a serial device behind it"},  // no driver bound
      {4, 1, "a terminal without a serial device behind it"},   // virtual console
      {4, 0, "a terminal without a serial device behind it"},   // tty0, a console too
      {4, 67, "the kernel's console"},
      {4, 65, "a serial port in use as a controlling terminal"},
      {5, 0, "a terminal without a serial device behind it"},   // /dev/tty
      {5, 1, "a terminal without a serial device behind it"},   // /dev/console
      {5, 2, "a terminal without a serial device behind it"},   // /dev/ptmx
      {1, 3, "not a serial port"},
      {200, 0, "not a serial port"},
      {kPts, 4, "a pseudo-terminal in use as a controlling terminal"},
      {kPts, 300, "a pseudo-terminal in use as a controlling terminal"},
      {kPts, 5, "a pseudo-terminal in use as a controlling terminal"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(whyNotASerialPort(::makedev(c.major, c.minor), roots), c.why) << c.major << ":" << c.minor;
  }
  // Without /proc/devices a pseudo-terminal cannot be told from other devices.
  EXPECT_EQ(whyNotASerialPort(::makedev(kPts, 3), {sysfs.root(), "/nonexistent"}), "not a serial port");
}

dev_t deviceNumberOf(const std::string& path) {
  struct stat node {};
  return ::stat(path.c_str(), &node) == 0 ? node.st_rdev : 0;
}

// This machine's own terminals, and a pseudo-terminal that a child process
// makes its controlling terminal as a terminal window's shell does.
TEST(SerialPortRule, ThisMachineRefusesTheUsersTerminals) {
  PseudoTerminal line;
  EXPECT_EQ(whyNotASerialPort(deviceNumberOf(line.slavePath())), "");
  for (const char* terminal : {"/dev/tty", "/dev/console", "/dev/ptmx", "/dev/tty0", "/dev/tty1"}) {
    if (!fs::exists(terminal)) continue;
    EXPECT_NE(whyNotASerialPort(deviceNumberOf(terminal)), "") << terminal;
  }
  EXPECT_EQ(whyNotASerialPort(deviceNumberOf("/dev/null")), "not a serial port");

  ControllingTerminalHolder shell(line.slavePath());
  ASSERT_TRUE(shell.holds()) << "the child could not make the pseudo-terminal its controlling terminal";
  EXPECT_EQ(whyNotASerialPort(deviceNumberOf(line.slavePath())), "a pseudo-terminal in use as a controlling terminal");
  shell.release();
  EXPECT_EQ(whyNotASerialPort(deviceNumberOf(line.slavePath())), "");
}

}  // namespace
