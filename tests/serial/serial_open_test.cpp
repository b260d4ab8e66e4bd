// Opening serial ports through the real host binary, with pseudo-terminals as
// the ports: answers, how the options reach the line, refused options, and
// exclusive use.

#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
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

class SerialOpen : public ::testing::Test {
 protected:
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
  EXPECT_EQ(countOpenDescriptors(host.process.pid(), line.slavePath()), 1);
  // A file that is no terminal is no port.
  EXPECT_EQ(host.call(openCall("/dev/null", "")), false);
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
};

// A pseudo-terminal keeps 8 data bits and no parity and refuses to change
// them, which stands in here for any setting a driver refuses.
const RefusedCase kRefusedCases[] = {
    {R"({"dataBits":"8"})", "Type is not convertible to uint"},
    {R"({"bitRate":-1})", "Negative integer can not be converted to unsigned integer"},
    {R"({"bufferSize":5000000000})", "Real out of unsigned integer range"},
    {R"({"stopBits":"x","bitRate":-2})", "Negative integer"},  // read in key order: bitRate first
    {R"({"dataBits":9})", "invalid character_size value"},
    {R"({"dataBits":4})", "invalid character_size value"},
    {R"({"parityBit":3,"dataBits":9})", "invalid parity value"},
    {R"({"ctsFlowControl":3})", "invalid flow_control value"},
    {R"({"stopBits":3})", "invalid stop_bits value"},
    {R"({"parityBit":2})", "set_option: the driver did not take the parity"},  // taken silently otherwise
    {R"({"parityBit":1,"dataBits":8,"ctsFlowControl":2})", "set_option: the driver did not take the parity"},
    {R"({"dataBits":7,"bitRate":1200})", "set_option"},
};

TEST_F(SerialOpen, RefusedOptionsCloseThePortAndAnswerFalse) {
  for (const RefusedCase& c : kRefusedCases) {
    SCOPED_TRACE(c.options);
    PseudoTerminal line;
    const std::size_t logBefore = host.process.log().size();
    EXPECT_EQ(host.call(openCall(line.slavePath(), c.options)), false);
    // The log travels on a pipe of its own and may lag behind the reply.
    EXPECT_TRUE(waitForLogAfter(logBefore, c.reason)) << host.process.log();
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
