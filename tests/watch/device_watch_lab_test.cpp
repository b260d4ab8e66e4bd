// Devices plugged in and unplugged, reported to a watching page: through the
// real binary over its pipes, with virtual HID devices made through
// /dev/uhid and QEMU's USB keyboard and USB serial adapter unplugged and
// plugged back through the QEMU monitor. Runs in the device lab
// (scripts/lab-test.sh), also on a ThreadSanitizer build: the watcher's
// thread builds "hid_list" entries while the page lists and opens devices.
// Every test ends by letting the host go and expects a clean end.
//
// Where a test shows that something did not arrive, it plugs in a device
// after it and waits for that one's event: the kernel's events come in
// order, so everything before it has been handled by then.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/writer.h>

#include "hid/event_client.h"
#include "support/uhid_device.h"
#include "support/uhid_plug.h"

namespace {

constexpr std::uint32_t kVendor = 0x1209;

// Vendor page, no report numbers, 8-byte input and output reports.
const std::vector<std::uint8_t> kDescriptor = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00,
                                               0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x08, 0x09, 0x01,
                                               0x81, 0x02, 0x09, 0x01, 0x91, 0x02, 0xC0};

std::string labVariable(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// Sends one command to the lab's QEMU monitor (see lab/README.md).
bool monitorCommand(const std::string& command) {
  const std::string monitor = labVariable("KORVANE_LAB_MONITOR");
  const int fd = monitor.empty() ? -1 : ::open(monitor.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const std::string line = command + "\n";
  const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  ::close(fd);
  return written;
}

// Makes the kernel send an event of `action` for an existing device, as
// "udevadm trigger" does, by writing it to the device's uevent file.
bool synthesizeEvent(const std::string& sysfsDevice, const std::string& action) {
  std::ofstream uevent(sysfsDevice + "/uevent");
  uevent << action << std::flush;
  return static_cast<bool>(uevent);
}

Json::Value parse(const std::string& text) {
  Json::Value value;
  EXPECT_TRUE(Json::Reader().parse(text, value)) << text;
  return value;
}

UhidOptions deviceOptions(std::uint32_t product, const std::string& name, const std::string& serial = "") {
  UhidOptions options;
  options.vendor = kVendor;
  options.product = product;
  options.name = name;
  options.uniq = serial;
  return options;
}

// The inode of process `pid`'s uevent socket (netlink protocol 15) as
// /proc/net/netlink lists it; "" when it has none.
std::string ueventSocketInode(pid_t pid) {
  std::vector<std::string> sockets;
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  if (DIR* descriptors = ::opendir(folder.c_str())) {
    while (const dirent* entry = ::readdir(descriptors)) {
      char target[64] = {};
      if (::readlink((folder + "/" + entry->d_name).c_str(), target, sizeof target - 1) <= 0) continue;
      const std::string text = target;
      if (text.compare(0, 8, "socket:[") == 0) sockets.push_back(text.substr(8, text.size() - 9));
    }
    ::closedir(descriptors);
  }
  std::ifstream netlink("/proc/net/netlink");
  std::string line;
  std::getline(netlink, line);  // sk Eth Pid Groups Rmem Wmem Dump Locks Drops Inode
  while (std::getline(netlink, line)) {
    std::istringstream fields(line);
    std::string socket, protocol, port, groups, rmem, wmem, dump, locks, drops, inode;
    fields >> socket >> protocol >> port >> groups >> rmem >> wmem >> dump >> locks >> drops >> inode;
    for (const std::string& mine : sockets)
      if (protocol == "15" && inode == mine) return inode;
  }
  return "";
}

// What /proc/net/netlink says of the socket with this inode: the bytes of
// events queued for it, and how many events the kernel dropped because the
// queue was full.
struct SocketQueue {
  unsigned long queuedBytes = 0;
  unsigned long dropped = 0;
};
SocketQueue socketQueue(const std::string& socketInode) {
  std::ifstream netlink("/proc/net/netlink");
  std::string line;
  std::getline(netlink, line);
  while (std::getline(netlink, line)) {
    std::istringstream fields(line);
    std::string skip, inode;
    SocketQueue queue;
    fields >> skip >> skip >> skip >> skip >> queue.queuedBytes >> skip >> skip >> skip >> queue.dropped >> inode;
    if (inode == socketInode) return queue;
  }
  return SocketQueue();
}

// Plugs in and unplugs one virtual device.
void plugAndUnplug(std::uint32_t product) {
  UhidDevice device(kDescriptor, deviceOptions(product, "Korvane Gone"));
  ASSERT_NE(device.hidrawPath(), "");
  device.destroy();
}

std::string realPath(const std::string& path) {
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

// Unplugs and plugs test devices again and again on a thread of its own.
class DeviceChurn {
 public:
  explicit DeviceChurn(std::uint32_t product) : thread_([this, product] { run(product); }) {}
  ~DeviceChurn() { stop(); }
  void stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
  }
  unsigned cycles() const { return cycles_; }

 private:
  void run(std::uint32_t product) {
    while (!stopping_) {
      UhidDevice device(kDescriptor, deviceOptions(product, "Korvane Churn"));
      device.hidrawPath();
      device.destroy();
      ++cycles_;
    }
  }

  std::atomic<bool> stopping_{false};
  std::atomic<unsigned> cycles_{0};
  std::thread thread_;
};

// The threads of process `pid`.
std::set<pid_t> threadsOf(pid_t pid) {
  std::set<pid_t> threads;
  DIR* tasks = ::opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
  if (tasks == nullptr) return threads;
  while (const dirent* entry = ::readdir(tasks)) {
    const pid_t tid = static_cast<pid_t>(std::atol(entry->d_name));
    if (tid > 0) threads.insert(tid);
  }
  ::closedir(tasks);
  return threads;
}

// The thread of process `pid`, other than those in `known`, that waits in
// poll(2); 0 when none does within 5 s.
pid_t threadWaitingInPoll(pid_t pid, const std::set<pid_t>& known) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    for (const pid_t tid : threadsOf(pid)) {
      if (known.count(tid) != 0) continue;
      std::ifstream syscall("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/syscall");
      long number = -1;
      if (syscall >> number && (number == SYS_poll || number == SYS_ppoll)) return tid;
    }
    ::usleep(50000);
  }
  return 0;
}

// Makes the poll(2) that thread `tid` waits in fail with `error`, as when
// the kernel has no memory for the wait, from outside the process and with
// nothing in it made for a test: the thread is stopped through ptrace, which
// interrupts its wait; the call that restarts it is turned into one the
// kernel does not run (number -1), its result set to -error, and the thread
// let go.
// x86-64 only, as the lab is.
bool failTheWaitOf(pid_t tid, int error) {
  if (::ptrace(PTRACE_SEIZE, tid, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD)) != 0) return false;
  int status = 0;
  bool armed = false, failed = false;
  if (::ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr) == 0 && ::waitpid(tid, &status, __WALL) == tid) {
    for (int stops = 0; stops < 50 && !failed; ++stops) {
      if (::ptrace(PTRACE_SYSCALL, tid, nullptr, nullptr) != 0) break;
      if (::waitpid(tid, &status, __WALL) != tid || !WIFSTOPPED(status)) break;
      if (WSTOPSIG(status) != (SIGTRAP | 0x80)) continue;  // not at a system call
      __ptrace_syscall_info info{};
      user_regs_struct registers{};
      if (::ptrace(PTRACE_GET_SYSCALL_INFO, tid, reinterpret_cast<void*>(sizeof info), &info) <= 0) break;
      if (::ptrace(PTRACE_GETREGS, tid, nullptr, &registers) != 0) break;
      // The interrupted poll comes back as restart_syscall.
      const auto nr = info.entry.nr;
      if (info.op == PTRACE_SYSCALL_INFO_ENTRY && (nr == SYS_restart_syscall || nr == SYS_poll || nr == SYS_ppoll)) {
        registers.orig_rax = static_cast<unsigned long long>(-1);
        armed = ::ptrace(PTRACE_SETREGS, tid, nullptr, &registers) == 0;
      } else if (info.op == PTRACE_SYSCALL_INFO_EXIT && armed) {
        registers.rax = static_cast<unsigned long long>(-static_cast<long long>(error));
        failed = ::ptrace(PTRACE_SETREGS, tid, nullptr, &registers) == 0;
      }
    }
  }
  ::ptrace(PTRACE_DETACH, tid, nullptr, nullptr);
  return failed;
}

class DeviceWatchLab : public ::testing::Test {
 protected:
  void SetUp() override {
    if (labVariable("KORVANE_LAB").empty()) GTEST_SKIP() << "runs in the device lab (scripts/lab-test.sh)";
  }

  void TearDown() override {
    if (labVariable("KORVANE_LAB").empty()) return;
    EXPECT_EQ(client.host.waitExit(20000), 0);
    const std::string log = client.host.log();
    EXPECT_EQ(log.find("Sanitizer"), std::string::npos) << log;
  }

  // Plugs in a virtual device and waits for its node; its path, "" on failure.
  std::string plug(std::unique_ptr<UhidDevice>& device, const UhidOptions& options) {
    return plugUhidDevice(device, kDescriptor, options);
  }

  // The index in client.events of the first event `name` of `path` from
  // `from` on, reading frames as they come; -1 after `timeoutMs` without it.
  long awaitEvent(const std::string& name, const std::string& path, std::size_t from = 0, int timeoutMs = 20000) {
    for (;;) {
      for (std::size_t i = from; i < client.events.size(); ++i) {
        if (client.events[i].name == name && client.events[i].device == path) return static_cast<long>(i);
      }
      from = client.events.size();
      if (!client.waitEvents(client.events.size() + 1, timeoutMs)) {
        ADD_FAILURE() << "no " << name << " of " << path << "\nlog:\n" << client.host.log();
        return -1;
      }
    }
  }

  // Plugs a USB device back through the QEMU monitor; the index of the event
  // `name` of `path` that follows, -1 when none came. QEMU lets go of an
  // unplugged adapter's backend a moment after the guest saw it go and
  // refuses to plug it back until then ("Device 'usbser' is in use"), so
  // the command is repeated until the event comes.
  long plugBack(const std::string& command, const std::string& name, const std::string& path, std::size_t from) {
    for (int attempt = 0; attempt < 40; ++attempt) {
      if (!monitorCommand(command)) return -1;
      client.collectFor(500);
      for (std::size_t i = from; i < client.events.size(); ++i) {
        if (client.events[i].name == name && client.events[i].device == path) return static_cast<long>(i);
      }
    }
    ADD_FAILURE() << "no " << name << " of " << path << " after " << command << "\nlog:\n" << client.host.log();
    return -1;
  }

  // The "hid_list" entry with this path; null when it is not listed.
  Json::Value listEntry(const std::string& path) {
    for (const Json::Value& entry : parse(client.result(R"(["hid_list",0,0])")))
      if (entry["path"].asString() == path) return entry;
    return Json::Value();
  }

  // Plugs in devices, kept, until the host's standard output (made 4096
  // bytes long) has no room for two more of their additions, then two more:
  // the watcher then waits for the page to read.
  void fillTheOutput(std::vector<std::unique_ptr<UhidDevice>>& kept) {
    const int output = client.host.outputDescriptor();
    ASSERT_EQ(::fcntl(output, F_GETPIPE_SZ), 4096);
    const auto unread = [output] {
      int bytes = 0;
      return ::ioctl(output, FIONREAD, &bytes) == 0 ? bytes : -1;
    };
    while (unread() < 4096 - 512 && kept.size() < 40) {
      const int before = unread();
      ASSERT_NE(plug(kept.emplace_back(), deviceOptions(0x0E11, "Korvane Kept")), "");
      for (int waited = 0; waited < 250 && unread() == before; ++waited) ::usleep(20000);
      ASSERT_GT(unread(), before) << "no addition written for the device just plugged in";
    }
    for (int i = 0; i < 2; ++i) ASSERT_NE(plug(kept.emplace_back(), deviceOptions(0x0E11, "Korvane Kept")), "");
  }

  // The names of the events of one path, in order.
  std::vector<std::string> eventsOf(const std::string& path) const {
    std::vector<std::string> names;
    for (const HostEvent& event : client.events)
      if (event.device == path) names.push_back(event.name);
    return names;
  }

  std::string eventList() const {
    std::string text;
    for (const HostEvent& event : client.events) text += event.name + " " + event.device + "\n";
    return text;
  }

  EventClient client;
};

TEST_F(DeviceWatchLab, VirtualDevicesGiveTheirListEntryWhenAddedAndNullWhenRemoved) {
  ASSERT_EQ(client.result(R"(["device_watch_start"])"), "true");
  std::unique_ptr<UhidDevice> first;
  const std::string path = plug(first, deviceOptions(0x0A01, "Korvane Watch First", "FIRST-1"));
  ASSERT_NE(path, "");
  const long added = awaitEvent("hidAdded", path);
  ASSERT_GE(added, 0);
  const Json::Value entry = client.events[added].value;
  EXPECT_EQ(entry, listEntry(path)) << entry.toStyledString();
  EXPECT_EQ(entry["product_string"], "Korvane Watch First");
  EXPECT_EQ(entry["serial_number"], "FIRST-1");
  EXPECT_EQ(entry["product_id"], 0x0A01);
  EXPECT_EQ(entry["locked"], 0);

  first->destroy();
  const long removed = awaitEvent("hidRemoved", path, added);
  ASSERT_GE(removed, 0);
  EXPECT_TRUE(client.events[removed].value.isNull());

  // The next device gets the same node. "hid_list" has met the first one
  // there; the event and the list must both show the second one's strings.
  std::unique_ptr<UhidDevice> second;
  ASSERT_EQ(plug(second, deviceOptions(0x0A02, "Korvane Watch Second")), path)
      << "the kernel gave the next device another node: this test needs it reused";
  const long again = awaitEvent("hidAdded", path, removed);
  ASSERT_GE(again, 0);
  EXPECT_EQ(client.events[again].value["product_string"], "Korvane Watch Second");
  EXPECT_EQ(client.events[again].value["serial_number"], "");
  EXPECT_EQ(client.events[again].value, listEntry(path));
  EXPECT_EQ(eventsOf(path), (std::vector<std::string>{"hidAdded", "hidRemoved", "hidAdded"})) << eventList();
}

// A watcher whose wait fails tells the page once and ends: nothing more of
// it follows, and the next start watches anew (the devices it lists then are
// known, so the removal of one plugged in meanwhile is reported).
TEST_F(DeviceWatchLab, AFailedWaitIsReportedOnceAndTheNextStartWatchesAnew) {
  // The threads the host has before the watch starts: the one that waits
  // for a termination signal in poll is among them once a third request has
  // been read (the reads before it poll and start no thread).
  for (int request = 0; request < 3; ++request) client.result(R"(["version"])");
  const std::set<pid_t> before = threadsOf(client.host.pid());
  ASSERT_EQ(client.result(R"(["device_watch_start"])"), "true");
  const pid_t watcher = threadWaitingInPoll(client.host.pid(), before);
  ASSERT_NE(watcher, 0) << "no thread of the host waits in poll";
  ASSERT_TRUE(failTheWaitOf(watcher, ENOMEM)) << "cannot fail the watcher's poll through ptrace";
  ASSERT_TRUE(client.waitEvents(1, 20000)) << client.host.log();
  EXPECT_EQ(client.events[0].name, "deviceWatchError");
  EXPECT_EQ(client.events[0].device, "");  // null, which the client reads as ""
  EXPECT_EQ(client.events[0].data, "Cannot allocate memory");
  EXPECT_TRUE(client.host.waitForLog("Device watch ended: Cannot allocate memory")) << client.host.log();

  std::unique_ptr<UhidDevice> meanwhile;
  const std::string meanwhilePath = plug(meanwhile, deviceOptions(0x0A21, "Korvane Meanwhile"));
  ASSERT_NE(meanwhilePath, "");
  client.collectFor(1000);
  EXPECT_EQ(client.events.size(), 1u) << eventList();

  ASSERT_EQ(client.result(R"(["device_watch_start"])"), "true");
  meanwhile->destroy();
  const long removed = awaitEvent("hidRemoved", meanwhilePath, 1);
  ASSERT_GE(removed, 0);
  std::unique_ptr<UhidDevice> after;
  const std::string afterPath = plug(after, deviceOptions(0x0A22, "Korvane After"));
  ASSERT_NE(afterPath, "");
  EXPECT_GT(awaitEvent("hidAdded", afterPath, static_cast<std::size_t>(removed)), removed);
  EXPECT_EQ(client.result(R"(["device_watch_stop"])"), "true");
  EXPECT_EQ(eventsOf(""), (std::vector<std::string>{"deviceWatchError"})) << eventList();
}

// A page's host runs as the user, who may not open a device node (the lab's
// are root's alone, as where no udev rule grants access): the kernel's events
// reach it all the same, and the entry comes from sysfs, as "hid_list"'s does.
TEST_F(DeviceWatchLab, ADeviceTheHostMayNotOpenIsReportedWithItsEntry) {
  EventClient user({"--reuid=65534", "--regid=65534", "--clear-groups", KORVANE_HOST_BINARY}, "/usr/bin/setpriv");
  ASSERT_EQ(user.result(R"(["device_watch_start"])"), "true") << user.host.log();
  std::unique_ptr<UhidDevice> device;
  const std::string path = plug(device, deviceOptions(0x0A11, "Korvane Root Only", "ROOT-1"));
  ASSERT_NE(path, "");
  ASSERT_TRUE(user.waitEvents(1, 20000)) << user.host.log();
  const HostEvent& added = user.events[0];
  EXPECT_EQ(added.name, "hidAdded");
  EXPECT_EQ(added.device, path);
  EXPECT_EQ(added.value["product_string"], "Korvane Root Only");
  EXPECT_EQ(added.value["serial_number"], "ROOT-1");
  EXPECT_EQ(user.result(R"(["hid_open_raw",")" + path + R"("])"), "false") << "the host runs as root";
  bool listed = false;
  for (const Json::Value& entry : parse(user.result(R"(["hid_list",4617,2577])"))) listed |= entry == added.value;
  EXPECT_TRUE(listed) << added.value.toStyledString();
  device->destroy();
  ASSERT_TRUE(user.waitEvents(2, 20000)) << user.host.log();
  EXPECT_EQ(user.events[1].name, "hidRemoved");
  EXPECT_EQ(user.host.waitExit(20000), 0);
  EXPECT_EQ(user.host.log().find("Sanitizer"), std::string::npos) << user.host.log();
}

TEST_F(DeviceWatchLab, NothingArrivesBeforeTheStartOrAfterTheReplyToTheStop) {
  std::unique_ptr<UhidDevice> before;
  ASSERT_NE(plug(before, deviceOptions(0x0B01, "Korvane Before")), "");
  before->destroy();
  std::unique_ptr<UhidDevice> present;
  const std::string presentPath = plug(present, deviceOptions(0x0B02, "Korvane Present"));
  ASSERT_EQ(client.result(R"(["device_watch_start"])"), "true");

  std::unique_ptr<UhidDevice> during;
  const std::string duringPath = plug(during, deviceOptions(0x0B03, "Korvane During"));
  ASSERT_GE(awaitEvent("hidAdded", duringPath), 0);
  EXPECT_EQ(client.events.size(), 1u) << eventList();

  {
    // Devices keep coming and going while the stop is under way.
    DeviceChurn churn(0x0B04);
    while (churn.cycles() < 3) client.collectFor(50);
    ASSERT_EQ(client.result(R"(["device_watch_stop"])"), "true");
    const std::size_t atStop = client.events.size();
    while (churn.cycles() < 8) client.collectFor(50);
    during->destroy();
    present->destroy();
    client.collectFor(500);
    EXPECT_EQ(client.events.size(), atStop) << eventList();
  }
  for (const HostEvent& event : client.events) EXPECT_NE(event.device, presentPath) << eventList();
}

TEST_F(DeviceWatchLab, TenDevicesPluggedInTogetherGiveTenAdded) {
  ASSERT_EQ(client.result(R"(["device_watch_start"])"), "true");
  std::vector<std::unique_ptr<UhidDevice>> devices;
  for (std::uint32_t i = 0; i < 10; ++i) {
    devices.push_back(std::make_unique<UhidDevice>(
        kDescriptor, deviceOptions(0x0C00 + i, "Korvane Burst " + std::to_string(i), "BURST-" + std::to_string(i))));
  }
  ASSERT_TRUE(client.waitEvents(10, 30000)) << eventList() << client.host.log();
  const Json::Value list = parse(client.result(R"(["hid_list",0,0])"));
  for (std::uint32_t i = 0; i < 10; ++i) {
    const std::string path = devices[i]->hidrawPath();
    SCOPED_TRACE(path);
    const long added = awaitEvent("hidAdded", path);
    ASSERT_GE(added, 0);
    const Json::Value& entry = client.events[added].value;
    EXPECT_EQ(entry["product_id"].asUInt(), 0x0C00 + i);
    EXPECT_EQ(entry["serial_number"], "BURST-" + std::to_string(i));
    bool listed = false;
    for (const Json::Value& listedEntry : list) listed |= listedEntry == entry;
    EXPECT_TRUE(listed) << "not as hid_list gives it: " << entry.toStyledString();
  }
  EXPECT_EQ(client.events.size(), 10u) << eventList();

  for (auto& device : devices) device->destroy();
  ASSERT_TRUE(client.waitEvents(20, 30000)) << eventList();
  for (auto& device : devices) {
    EXPECT_EQ(eventsOf(device->hidrawPath()), (std::vector<std::string>{"hidAdded", "hidRemoved"})) << eventList();
  }
}

// A placeholder port and a virtual console are ttys but no serial ports;
// devices present at the start are known already; "change" is no coming or going.
TEST_F(DeviceWatchLab, OtherTtysAndDevicesAlreadyKnownGiveNothing) {
  const std::string placeholder = "/sys/class/tty/ttyS2";
  const std::string console = "/sys/class/tty/tty1";
  const std::string uart = "/sys/class/tty/ttyS1";
  ASSERT_EQ(::access((placeholder + "/uevent").c_str(), W_OK), 0);
  const Json::Value hidraws = parse(client.result(R"(["hid_list",0,0])"));
  ASSERT_FALSE(hidraws.empty());
  const std::string knownHidraw = "/sys/class/hidraw/" + hidraws[0]["path"].asString().substr(5);
  ASSERT_EQ(client.result(R"(["device_watch_start"])"), "true");

  const std::pair<std::string, const char*> events[] = {
      {placeholder, "add"}, {placeholder, "remove"}, {console, "add"},     {console, "remove"},
      {uart, "add"},        {uart, "change"},        {knownHidraw, "add"}, {knownHidraw, "change"},
  };
  for (const auto& [device, action] : events) {
    if (device == console && ::access((console + "/uevent").c_str(), W_OK) != 0) continue;  // no virtual consoles
    EXPECT_TRUE(synthesizeEvent(device, action)) << device << " " << action;
  }
  std::unique_ptr<UhidDevice> sentinel;
  const std::string sentinelPath = plug(sentinel, deviceOptions(0x0D01, "Korvane Sentinel"));
  ASSERT_GE(awaitEvent("hidAdded", sentinelPath), 0);
  EXPECT_EQ(client.events.size(), 1u) << eventList();
  EXPECT_EQ(client.result(R"(["serial_list"])"), R"(["/dev/ttyS0","/dev/ttyS1","/dev/ttyUSB0"])");
}

// It unplugs the USB serial adapter and the USB keyboard and plugs them back
// for whatever runs next in this boot.
TEST_F(DeviceWatchLab, UsbDevicesUnpluggedAndPluggedBackThroughQemu) {
  const std::string adapter = labVariable("KORVANE_LAB_USB_SERIAL");
  ASSERT_EQ(adapter, "/dev/ttyUSB0");
  std::string keyboard;
  for (const Json::Value& entry : parse(client.result(R"(["hid_list",1575,1])")))
    if (entry["serial_number"] == "KBD-1") keyboard = entry["path"].asString();
  ASSERT_NE(keyboard, "") << "the lab's USB keyboard is not listed";
  ASSERT_EQ(client.result(R"(["device_watch_start"])"), "true");

  ASSERT_TRUE(monitorCommand("device_del usbserial"));
  const long serialRemoved = awaitEvent("serialRemoved", adapter);
  ASSERT_GE(serialRemoved, 0);
  EXPECT_TRUE(client.events[serialRemoved].value.isNull());
  const long serialAdded = plugBack("device_add usb-serial,bus=xhci.0,id=usbserial,serial=USBSER-1,chardev=usbser,always-plugged=on",
                                    "serialAdded", adapter, serialRemoved);
  ASSERT_GE(serialAdded, 0);
  EXPECT_TRUE(client.events[serialAdded].value.isNull());
  EXPECT_EQ(client.result(R"(["serial_list"])"), R"(["/dev/ttyS0","/dev/ttyS1","/dev/ttyUSB0"])");

  ASSERT_TRUE(monitorCommand("device_del kbd"));
  ASSERT_GE(awaitEvent("hidRemoved", keyboard), 0);
  const std::size_t afterRemoval = client.events.size();
  ASSERT_TRUE(monitorCommand("device_add usb-kbd,bus=xhci.0,id=kbd,serial=KBD-1"));
  ASSERT_TRUE(client.waitEvents(afterRemoval + 1, 20000)) << eventList();
  const HostEvent& plugged = client.events[afterRemoval];
  EXPECT_EQ(plugged.name, "hidAdded");
  // The facts of a real USB device: its strings and interface number come
  // from the USB device and interface above the HID device.
  EXPECT_EQ(plugged.value["manufacturer_string"], "QEMU");
  EXPECT_EQ(plugged.value["serial_number"], "KBD-1");
  EXPECT_EQ(plugged.value["interface_number"], 0);
  EXPECT_EQ(plugged.value, listEntry(plugged.device)) << plugged.value.toStyledString();
  EXPECT_EQ(client.events.size(), afterRemoval + 1) << eventList();
}

// A page that takes no events while many devices come and go: the kernel
// drops device events once the host's queue of them is full. The page must
// still end up knowing what is there: for each path additions and removals
// alternate, and the last word on each is the truth.
TEST_F(DeviceWatchLab, APageThatFallsBehindStillLearnsWhichDevicesArePresent) {
  // The host's standard output holds a few events only, so its writer soon
  // waits for the page and the watcher stops taking the kernel's events.
  ASSERT_GE(::fcntl(client.host.outputDescriptor(), F_SETPIPE_SZ, 4096), 0);
  ASSERT_EQ(client.result(R"(["device_watch_start"])"), "true");
  const std::string socketInode = ueventSocketInode(client.host.pid());
  ASSERT_NE(socketInode, "") << "no uevent socket in the host";
  std::vector<std::unique_ptr<UhidDevice>> kept;
  ASSERT_NO_FATAL_FAILURE(fillTheOutput(kept));
  unsigned cycles = 0;
  for (; cycles < 1000 && socketQueue(socketInode).dropped == 0; ++cycles) plugAndUnplug(0x0E01);
  ASSERT_GT(socketQueue(socketInode).dropped, 0u) << "the kernel dropped no event in " << cycles << " devices";
  for (auto& device : kept) device->destroy();

  std::unique_ptr<UhidDevice> last;
  const std::string lastPath = plug(last, deviceOptions(0x0E02, "Korvane Last"));
  // Read until the page's last word on that path is its addition.
  const auto lastIsPlugged = [&] {
    for (auto event = client.events.rbegin(); event != client.events.rend(); ++event) {
      if (event->device == lastPath) return event->name == "hidAdded" && event->value["product_string"] == "Korvane Last";
    }
    return false;
  };
  while (!lastIsPlugged()) ASSERT_TRUE(client.waitEvents(client.events.size() + 1, 60000)) << eventList();
  EXPECT_TRUE(client.host.waitForLog("Device watch: device events were lost")) << client.host.log();

  std::map<std::string, std::vector<std::string>> byPath;
  for (const HostEvent& event : client.events) byPath[event.device].push_back(event.name);
  for (const auto& [path, names] : byPath) {
    SCOPED_TRACE(path);
    for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(names[i], i % 2 == 0 ? "hidAdded" : "hidRemoved");
    EXPECT_EQ(names.back(), path == lastPath ? "hidAdded" : "hidRemoved");
  }
  EXPECT_EQ(listEntry(lastPath)["product_string"], "Korvane Last");
}

// The USB serial adapter unplugged and plugged back into the same USB port
// (so with the same sysfs path) while the page takes no events and the
// kernel drops events; then, once the watcher has dealt with that, unplugged
// and plugged back again. The first unplug, whose "remove" still waits in the
// socket's queue when the watcher finds the adapter there again, must not
// reach the page; the second must, although the kernel drops every new event
// for a socket that overflowed until its queue has been read empty.
TEST_F(DeviceWatchLab, AfterLostEventsOnlyTheAdaptersLaterUnplugIsReported) {
  const std::string tty = "/sys/class/tty/ttyUSB0";
  const std::string before = realPath(tty);
  const std::size_t usbPort = before.find("/usb1/1-");
  ASSERT_NE(usbPort, std::string::npos) << before;
  const std::string port = before.substr(usbPort + 8, before.find_first_not_of("0123456789", usbPort + 8) - usbPort - 8);
  const auto unplugAndPlugBack = [&] {
    ASSERT_TRUE(monitorCommand("device_del usbserial"));
    for (int waited = 0; waited < 200 && ::access(tty.c_str(), F_OK) == 0; ++waited) ::usleep(50000);
    ASSERT_NE(::access(tty.c_str(), F_OK), 0) << "the adapter was not unplugged";
    for (int attempt = 0; attempt < 40 && ::access(tty.c_str(), F_OK) != 0; ++attempt) {
      ASSERT_TRUE(monitorCommand("device_add usb-serial,bus=xhci.0,port=" + port +
                                 ",id=usbserial,serial=USBSER-1,chardev=usbser,always-plugged=on"));
      ::usleep(500000);
    }
    ASSERT_EQ(realPath(tty), before) << "the adapter came back elsewhere";
  };
  ASSERT_GE(::fcntl(client.host.outputDescriptor(), F_SETPIPE_SZ, 4096), 0);
  ASSERT_EQ(client.result(R"(["device_watch_start"])"), "true");
  const std::string socketInode = ueventSocketInode(client.host.pid());
  ASSERT_NE(socketInode, "");

  // More additions than the host's standard output holds: the watcher waits
  // for the page, and the kernel's events queue up behind it.
  std::vector<std::unique_ptr<UhidDevice>> kept;
  ASSERT_NO_FATAL_FAILURE(fillTheOutput(kept));
  ASSERT_NO_FATAL_FAILURE(unplugAndPlugBack());
  ASSERT_EQ(socketQueue(socketInode).dropped, 0u) << "the first unplug must wait in the queue";
  for (unsigned cycles = 0; cycles < 1000 && socketQueue(socketInode).dropped == 0; ++cycles) plugAndUnplug(0x0E12);
  ASSERT_GT(socketQueue(socketInode).dropped, 0u);
  for (auto& device : kept) device->destroy();

  // The page reads what its pipe holds. (Taking only a frame or two would
  // free no room: a pipe of one page takes more bytes only once that page
  // has been read to its end.) The watcher goes on, meets the overflow, and
  // lists the devices again (the kept ones have gone: it reports their
  // removals).
  ASSERT_TRUE(client.waitEvents(1));
  ASSERT_TRUE(client.host.waitForLog("Device watch: device events were lost", 20000)) << client.host.log();
  for (int waited = 0; waited < 200 && socketQueue(socketInode).queuedBytes > 0; ++waited) ::usleep(50000);
  ASSERT_NO_FATAL_FAILURE(unplugAndPlugBack());

  std::unique_ptr<UhidDevice> sentinel;
  const std::string sentinelPath = plug(sentinel, deviceOptions(0x0E13, "Korvane Sentinel"));
  // Kept devices had its node too: wait for its own addition.
  long sentinelAdded = -1;
  for (std::size_t from = 0;;) {
    sentinelAdded = awaitEvent("hidAdded", sentinelPath, from, 60000);
    ASSERT_GE(sentinelAdded, 0);
    if (client.events[sentinelAdded].value["product_string"] == "Korvane Sentinel") break;
    from = static_cast<std::size_t>(sentinelAdded) + 1;
  }
  EXPECT_EQ(eventsOf("/dev/ttyUSB0"), (std::vector<std::string>{"serialRemoved", "serialAdded"})) << eventList();
  // The kept devices have gone: the page heard of their removal if it heard of them.
  std::map<std::string, std::vector<std::string>> byPath;
  for (long i = 0; i < sentinelAdded; ++i) byPath[client.events[i].device].push_back(client.events[i].name);
  for (const auto& device : kept) {
    const std::vector<std::string> names = byPath[device->hidrawPath()];
    EXPECT_TRUE(names.empty() || (names.front() == "hidAdded" && names.back() == "hidRemoved")) << eventList();
  }
  EXPECT_EQ(client.result(R"(["serial_list"])"), R"(["/dev/ttyS0","/dev/ttyS1","/dev/ttyUSB0"])");
}

// While devices come and go, the page lists, opens and closes them: the
// watcher's thread and the main thread share the enumeration cache and the
// device lock table (the ThreadSanitizer build checks how).
TEST_F(DeviceWatchLab, ListingAndOpeningWhileDevicesComeAndGo) {
  ASSERT_EQ(client.result(R"(["device_watch_start"])"), "true");
  DeviceChurn churn(0x0F01);
  while (churn.cycles() < 30) {
    for (const Json::Value& entry : parse(client.result(R"(["hid_list",4617,3841])"))) {
      const std::string path = entry["path"].asString();
      client.result(R"(["hid_open_raw",")" + path + R"("])");
      client.result(R"(["close",")" + path + R"("])");
    }
  }
  churn.stop();
  std::unique_ptr<UhidDevice> sentinel;
  ASSERT_GE(awaitEvent("hidAdded", plug(sentinel, deviceOptions(0x0F02, "Korvane Sentinel"))), 0);
  std::map<std::string, std::string> lastOf;
  for (const HostEvent& event : client.events) {
    SCOPED_TRACE(event.device);
    if (event.name == "hidAdded") {
      EXPECT_NE(lastOf[event.device], "hidAdded") << eventList();
      const Json::Value product = event.value["product_string"];
      EXPECT_TRUE(product == "Korvane Churn" || product == "Korvane Sentinel") << product;
    } else {
      EXPECT_EQ(lastOf[event.device], "hidAdded") << eventList();
    }
    lastOf[event.device] = event.name;
  }
}

// Last: the host ends while devices come and go and it watches them.
TEST_F(DeviceWatchLab, HostEndsWhileDevicesComeAndGo) {
  struct Ending {
    const char* what;
    int signal;  // 0: the input ends
  };
  const Ending endings[] = {{"input ends", 0}, {"SIGTERM", SIGTERM}};
  for (const Ending& ending : endings) {
    SCOPED_TRACE(ending.what);
    EventClient watching;
    ASSERT_EQ(watching.result(R"(["device_watch_start"])"), "true");
    DeviceChurn churn(0x0F03);
    while (churn.cycles() < 3) watching.collectFor(50);
    if (ending.signal != 0) {
      ASSERT_EQ(::kill(watching.host.pid(), ending.signal), 0);
    } else {
      watching.host.closeInput();
    }
    EXPECT_TRUE(watching.host.waitForLog("Korvane Device NMH shutdown\n", 20000)) << watching.host.log();
    watching.host.readAllOutput(1000);
    EXPECT_EQ(watching.host.waitExit(20000), 0);
    EXPECT_EQ(watching.host.log().find("Sanitizer"), std::string::npos) << watching.host.log();
  }
}

}  // namespace
