// Opening serial ports through the real host binary, with pseudo-terminals as
// the ports: what a page may open, answers, how the options reach the line,
// refused options, exclusive use, one name per device, and the limit on open
// ports.

#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host_session.h"
#include "pseudo_terminal.h"

namespace {

Json::Value openCall(const std::string& port, const std::string& optionsJson) {
  Json::Value call = HostSession::parse(R"(["serial_open_raw"])");
  call.append(port);
  if (!optionsJson.empty()) call.append(HostSession::parse(optionsJson));
  return call;
}

Json::Value portCall(const std::string& command, const std::string& port) {
  Json::Value call(Json::arrayValue);
  call.append(command);
  call.append(port);
  return call;
}

// The name as the host's log writes it: control bytes as \xNN.
std::string logged(const std::string& name) {
  std::string text;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      text += escaped;
    } else {
      text += c;
    }
  }
  return text;
}

class SerialOpen : public ::testing::Test {
 protected:
  // The open answers false and the log says why, in one record.
  void expectRefused(const std::string& port, const std::string& reason) {
    SCOPED_TRACE(logged(port));
    const std::size_t logBefore = host.process.log().size();
    EXPECT_EQ(host.call(openCall(port, "")), false);
    const std::string record = "Cannot open serial port " + logged(port) + ": " + reason + "\n";
    EXPECT_TRUE(waitForLogAfter(logBefore, record)) << host.process.log();
    const std::string log = host.process.log().substr(logBefore);
    EXPECT_EQ(log.find("\n", log.find(record) + record.size()), std::string::npos) << "more than one record:\n" << log;
    EXPECT_EQ(host.call(portCall("serial_is_open", port)), false);
  }

  bool waitForLogAfter(std::size_t offset, const std::string& text) {
    for (int waited = 0; waited < 2000; waited += 5) {
      const std::string log = host.process.log();
      if (log.size() > offset && log.find(text, offset) != std::string::npos) return true;
      ::usleep(5000);
    }
    return false;
  }

  void TearDown() override { EXPECT_EQ(host.process.waitExit(), 0) << host.process.log(); }
  HostSession host;
};

TEST_F(SerialOpen, AnswersForUnknownOpenAndAlreadyOpenNames) {
  EXPECT_EQ(host.call(openCall("/dev/korvane-no-such-port", "")), false);
  EXPECT_EQ(host.call(portCall("serial_is_open", "/dev/korvane-no-such-port")), false);

  PseudoTerminal line;
  EXPECT_EQ(host.call(openCall(line.slavePath(), R"({"bitRate":19200})")), true);
  EXPECT_EQ(host.call(portCall("serial_is_open", line.slavePath())), true);
  // A second open answers null and leaves the first one's settings alone.
  EXPECT_TRUE(host.call(openCall(line.slavePath(), R"({"bitRate":300})")).isNull());
  EXPECT_EQ(readLineSettings(line.slavePath()).outputBitRate, 19200u);
  EXPECT_EQ(countOpenDescriptors(host.process.pid(), line.slavePath()), kDescriptorsPerOpenPort);
  // A file that is no terminal is no port.
  EXPECT_EQ(host.call(openCall("/dev/null", "")), false);
}

// A page may open what "serial_list" offers and pseudo-terminals that are no
// process's controlling terminal. The user's own terminals would hand the page
// what the user types (a password at a sudo prompt, say).
TEST_F(SerialOpen, OpensSerialPortsButNotTheUsersTerminals) {
  PseudoTerminal line;
  const std::string fifo = "/tmp/korvane-open-fifo-" + std::to_string(::getpid());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string noSerialDevice = "a terminal without a serial device behind it";
  std::vector<std::pair<std::string, std::string>> refused = {
      {"/dev/tty", noSerialDevice},
      {"/dev/console", noSerialDevice},
      {"/dev/ptmx", noSerialDevice},
      {"/dev/null", "not a serial port"},
      {fifo, "not a serial port"},
      {"/tmp", "not a serial port"},
      {"/etc/hostname", "not a serial port"},
      {"/dev/korvane-no-such-port", "open: No such file or directory"},
      {"", "open: No such file or directory"},
      // The system would see the name only up to the NUL, the pseudo-terminal.
      {line.slavePath() + std::string("\0x", 2), "the name holds a NUL byte"},
  };
  for (const char* console : {"/dev/tty0", "/dev/tty1", "/dev/tty63"}) {
    if (std::filesystem::exists(console)) refused.emplace_back(console, noSerialDevice);
  }
  for (const auto& [port, reason] : refused) expectRefused(port, reason);
  EXPECT_EQ(countOpenDescriptors(host.process.pid(), line.slavePath()), 0);

  {
    ControllingTerminalHolder shell(line.slavePath());
    ASSERT_TRUE(shell.holds());
    const std::string before = lineSettingsBytes(line.slavePath());
    expectRefused(line.slavePath(), "a pseudo-terminal in use as a controlling terminal");
    EXPECT_EQ(lineSettingsBytes(line.slavePath()), before);
  }
  // Nobody's controlling terminal any more: the far end of a serial emulator.
  EXPECT_EQ(host.call(openCall(line.slavePath(), "")), true);
  ::unlink(fifo.c_str());
}

// A link that is swapped while the host opens it: the host opens exactly the
// inode it judged, so an open that succeeds always holds the serial port and
// never the shell's terminal that the link pointed to a moment before or after.
// Which way each open goes is the scheduler's choice, so the test does not
// count on any share of them succeeding: every attempt waits for the link to
// have moved since the last one, and the attempts go on until a few opens
// have succeeded, each checked alike (the bound on attempts only ends a run
// whose host never opens at all).
TEST_F(SerialOpen, ALinkSwappedDuringTheOpenNeverOpensWhatWasRefused) {
  PseudoTerminal port, terminal;
  ControllingTerminalHolder shell(terminal.slavePath());
  ASSERT_TRUE(shell.holds());
  const std::string link = "/tmp/korvane-swap-link-" + std::to_string(::getpid());
  const std::string staged = link + ".new";
  std::atomic<bool> stop{false};
  std::atomic<unsigned> swaps{0};
  std::thread swapper([&] {
    for (unsigned i = 0; !stop; ++i) {
      ::symlink((i % 2 ? terminal : port).slavePath().c_str(), staged.c_str());
      ::rename(staged.c_str(), link.c_str());
      ++swaps;
      std::this_thread::yield();
    }
  });
  constexpr int kOpensWanted = 5;
  constexpr int kAttemptLimit = 20000;
  int opened = 0, attempts = 0;
  for (; opened < kOpensWanted && attempts < kAttemptLimit; ++attempts) {
    const unsigned before = swaps;
    while (swaps == before) std::this_thread::yield();
    if (host.call(openCall(link, R"({"ctsFlowControl":0})")) != true) continue;
    ++opened;
    EXPECT_EQ(countOpenDescriptors(host.process.pid(), port.slavePath()), kDescriptorsPerOpenPort);
    EXPECT_EQ(countOpenDescriptors(host.process.pid(), terminal.slavePath()), 0);
    EXPECT_TRUE(host.call(portCall("serial_close", link)).isNull());
  }
  stop = true;
  swapper.join();
  ::unlink(link.c_str());
  EXPECT_EQ(opened, kOpensWanted) << "in " << attempts << " attempts";
}

// Another program that holds the port keeps it, with its settings untouched:
// with flock, as well-behaved programs take a port, and with TIOCEXCL, which
// does not stop root.
TEST_F(SerialOpen, APortHeldByAnotherProgramIsLeftAsItWas) {
  const struct {
    const char* how;
    int (*hold)(int fd);
    const char* reason;
  } holders[] = {
      {"flock", [](int fd) { return ::flock(fd, LOCK_EX | LOCK_NB); },
       "exclusive use refused: the port is locked by another program"},
      {"TIOCEXCL", [](int fd) { return ::ioctl(fd, TIOCEXCL); },
       "exclusive use refused: another program holds the port exclusively"},
  };
  for (const auto& holder : holders) {
    SCOPED_TRACE(holder.how);
    PseudoTerminal line;
    const int other = ::open(line.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(holder.hold(other), 0);
    const std::string before = lineSettingsBytes(other);
    expectRefused(line.slavePath(), holder.reason);
    EXPECT_EQ(lineSettingsBytes(other), before);
    EXPECT_EQ(countOpenDescriptors(host.process.pid(), line.slavePath()), 0);

    ::ioctl(other, TIOCNXCL);
    ::close(other);
    EXPECT_EQ(host.call(openCall(line.slavePath(), "")), true);
    EXPECT_TRUE(host.call(portCall("serial_close", line.slavePath())).isNull());
  }
}

// Two names of one device would be two ports splitting its bytes between them.
TEST_F(SerialOpen, ADeviceIsOpenUnderOneNameAtATime) {
  PseudoTerminal line;
  const std::string link = "/tmp/korvane-open-link-" + std::to_string(::getpid());
  ASSERT_EQ(::symlink(line.slavePath().c_str(), link.c_str()), 0);
  const std::string doubledSlash = "/dev//" + line.slavePath().substr(std::string("/dev/").size());
  const std::string relative = std::filesystem::relative(line.slavePath()).string();
  ASSERT_EQ(host.call(openCall(line.slavePath(), R"({"bitRate":19200})")), true);

  for (const std::string& other : {link, doubledSlash, relative}) {
    expectRefused(other, "the device is open already under another name");
  }
  EXPECT_EQ(countOpenDescriptors(host.process.pid(), line.slavePath()), kDescriptorsPerOpenPort);
  EXPECT_EQ(readLineSettings(line.slavePath()).outputBitRate, 19200u);

  EXPECT_TRUE(host.call(portCall("serial_close", line.slavePath())).isNull());
  EXPECT_EQ(host.call(openCall(link, "")), true);
  ::unlink(link.c_str());
}

// Each open port holds a thread and a descriptor.
TEST_F(SerialOpen, OpenPortsAreLimited) {
  const std::size_t limit = 64;
  std::vector<std::unique_ptr<PseudoTerminal>> lines;
  for (std::size_t i = 0; i <= limit; ++i) lines.push_back(std::make_unique<PseudoTerminal>());
  for (std::size_t i = 0; i < limit; ++i) {
    ASSERT_EQ(host.call(openCall(lines[i]->slavePath(), "")), true) << i << "\n" << host.process.log();
  }
  const std::string last = lines[limit]->slavePath();
  expectRefused(last, "64 serial ports are open already");
  EXPECT_EQ(countOpenDescriptors(host.process.pid(), last), 0);

  EXPECT_TRUE(host.call(portCall("serial_close", lines[0]->slavePath())).isNull());
  EXPECT_EQ(host.call(openCall(last, "")), true);
}

TEST_F(SerialOpen, RequestsForPortsThatAreNotOpen) {
  const std::string port = "/dev/korvane-not-open";
  Json::Value send = portCall("serial_send_raw", port);
  send.append(42);  // not looked at for an unknown port, so no conversion failure
  EXPECT_TRUE(host.call(send).isNull());
  EXPECT_TRUE(host.call(portCall("serial_recv_start", port)).isNull());
  EXPECT_EQ(host.call(portCall("serial_is_open", port)), false);
  EXPECT_TRUE(host.call(portCall("serial_close", port)).isNull());
  EXPECT_EQ(host.process.log().find("convertible"), std::string::npos) << host.process.log();
}

struct OptionCase {
  const char* options;  // "" sends no options element
  std::uint32_t bitRate;
  bool twoStopBits;     // one and a half stop bits are sent as two
  bool softwareFlow;
  bool hardwareFlow;
};

const OptionCase kOptionCases[] = {
    {"", 9600, true, true, false},  // defaults: 1.5 stop bits, XON/XOFF
    {"{}", 9600, true, true, false},
    {"[]", 9600, true, true, false},
    {"\"x\"", 9600, true, true, false},
    {"5", 9600, true, true, false},
    {R"({"bitRate":115200})", 115200, true, true, false},
    {R"({"bitRate":250000})", 250000, true, true, false},  // no B… constant
    {R"({"bitRate":31250,"stopBits":0})", 31250, false, true, false},
    {R"({"stopBits":2,"ctsFlowControl":0})", 9600, true, false, false},
    {R"({"stopBits":1})", 9600, true, true, false},
    {R"({"ctsFlowControl":2})", 9600, true, false, true},
    {R"({"ctsFlowControl":true})", 9600, true, true, false},
    {R"({"ctsFlowControl":false})", 9600, true, false, false},
    {R"({"bitRate":null,"stopBits":[],"ctsFlowControl":{}})", 9600, true, true, false},
    {R"({"bitRate":57600.9})", 57600, true, true, false},
    {R"({"BitRate":300,"bitrate":300,"other":"x"})", 9600, true, true, false},  // keys are case-sensitive
    {R"({"bufferSize":0,"bitRate":4000000,"dataBits":8,"parityBit":0})", 4000000, true, true, false},
};

TEST_F(SerialOpen, OptionsReachTheLine) {
  for (const OptionCase& c : kOptionCases) {
    SCOPED_TRACE(c.options);
    PseudoTerminal line;
    ASSERT_EQ(host.call(openCall(line.slavePath(), c.options)), true) << host.process.log();
    const LineSettings settings = readLineSettings(line.slavePath());
    EXPECT_EQ(settings.outputBitRate, c.bitRate);
    EXPECT_EQ(settings.inputBitRate, c.bitRate);
    EXPECT_EQ(settings.twoStopBits, c.twoStopBits);
    EXPECT_EQ(settings.softwareFlow, c.softwareFlow);
    EXPECT_EQ(settings.hardwareFlow, c.hardwareFlow);
    EXPECT_EQ(settings.dataBits, 8u);
    EXPECT_TRUE(host.call(portCall("serial_close", line.slavePath())).isNull());
  }
}

struct RefusedCase {
  const char* options;
  const char* reason;  // in the log
  bool checkedFirst;   // refused before any setting reached the line
};

// Each case asks for 1200 bit/s too, which a pseudo-terminal would take.
// A pseudo-terminal keeps 8 data bits and no parity and refuses to change
// them, which stands in here for any setting a driver refuses.
const RefusedCase kRefusedCases[] = {
    {R"({"bitRate":1200,"dataBits":"8"})", "Type is not convertible to uint", true},
    // 0 would hang the line up: B0 drops DTR, which resets many boards.
    {R"({"bitRate":0})", "invalid baud_rate value", true},
    {R"({"bitRate":0,"dataBits":9})", "invalid baud_rate value", true},
    {R"({"bitRate":-1})", "Negative integer can not be converted to unsigned integer", true},
    {R"({"bitRate":1200,"bufferSize":5000000000})", "Real out of unsigned integer range", true},
    {R"({"stopBits":"x","bitRate":-2})", "Negative integer", true},  // read in key order: bitRate first
    {R"({"bitRate":1200,"dataBits":9})", "invalid character_size value", true},
    {R"({"bitRate":1200,"dataBits":4})", "invalid character_size value", true},
    {R"({"bitRate":1200,"parityBit":3,"dataBits":9})", "invalid parity value", true},
    {R"({"bitRate":1200,"ctsFlowControl":3})", "invalid flow_control value", true},
    {R"({"bitRate":1200,"stopBits":3})", "invalid stop_bits value", true},
    // Taken silently by the pseudo-terminal's driver, found by reading back.
    {R"({"bitRate":1200,"parityBit":2})", "set_option: the driver did not take the parity", false},
    {R"({"bitRate":1200,"parityBit":1,"ctsFlowControl":2})", "set_option: the driver did not take the parity", false},
    {R"({"bitRate":1200,"dataBits":7})", "set_option", false},
};

TEST_F(SerialOpen, RefusedOptionsCloseThePortAndAnswerFalse) {
  for (const RefusedCase& c : kRefusedCases) {
    SCOPED_TRACE(c.options);
    PseudoTerminal line;
    const std::string before = lineSettingsBytes(line.slavePath());
    const std::size_t logBefore = host.process.log().size();
    EXPECT_EQ(host.call(openCall(line.slavePath(), c.options)), false);
    // The log travels on a pipe of its own and may lag behind the reply.
    EXPECT_TRUE(waitForLogAfter(logBefore, c.reason)) << host.process.log();
    if (c.checkedFirst) {
      EXPECT_NE(readLineSettings(line.slavePath()).outputBitRate, 1200u);
      EXPECT_EQ(lineSettingsBytes(line.slavePath()), before) << "the line was touched";
    }
    EXPECT_EQ(countOpenDescriptors(host.process.pid(), line.slavePath()), 0);
    EXPECT_EQ(host.call(portCall("serial_is_open", line.slavePath())), false);
    // Gone from the table: the name opens again.
    EXPECT_EQ(host.call(openCall(line.slavePath(), R"({"ctsFlowControl":0})")), true);
    EXPECT_TRUE(host.call(portCall("serial_close", line.slavePath())).isNull());
  }
}

// Runs open(2) on `path` as an unprivileged user in a child process (root may
// open a tty that is held exclusively); the errno, or 0 when it opened.
int openAsUnprivilegedUser(const std::string& path) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(200);
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ::_exit(fd >= 0 ? 0 : errno);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(SerialOpen, PortIsHeldExclusivelyUntilClosed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  PseudoTerminal line;
  ASSERT_EQ(::chmod(line.slavePath().c_str(), 0666), 0);
  ASSERT_EQ(openAsUnprivilegedUser(line.slavePath()), 0);

  ASSERT_EQ(host.call(openCall(line.slavePath(), "")), true);
  EXPECT_EQ(openAsUnprivilegedUser(line.slavePath()), EBUSY);
  EXPECT_TRUE(host.call(portCall("serial_close", line.slavePath())).isNull());
  EXPECT_EQ(openAsUnprivilegedUser(line.slavePath()), 0);
}

}  // namespace
