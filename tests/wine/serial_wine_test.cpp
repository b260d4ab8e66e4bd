// Serial ports of KorvaneDeviceHost.exe under Wine, over real pipes, with
// pseudo-terminals as the COM ports (wine_com_port.h).

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <utf8.h>

#include "serial/host_session.h"
#include "wine/wine_com_port.h"

namespace {

const char kNoFlowControl[] = R"({"ctsFlowControl":0,"bitRate":115200})";

Json::Value sendCall(const std::string& port, const std::string& bytes) {
  Json::Value call = portCall("serial_send_raw", port);
  call.append(encode(bytes));
  return call;
}

std::string everyByteValue(int times) {
  std::string bytes;
  for (int i = 0; i < 256 * times; ++i) bytes += static_cast<char>(i & 0xFF);
  return bytes;
}

class SerialWine : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(host.process.waitExit(), 0) << host.process.log(); }

  // "serialRecv" data for `port` until `count` bytes came; any other frame fails.
  std::string receive(const std::string& port, std::size_t count) {
    std::string bytes;
    while (bytes.size() < count) {
      const Json::Value frame = host.nextFrame(10000);
      if (!isEvent(frame, "serialRecv") || frame[1].asString() != port) {
        ADD_FAILURE() << "expected serialRecv for " << port << ", got " << HostSession::text(frame);
        break;
      }
      bytes += decode(frame[2].asString());
    }
    return bytes;
  }

  HostSession host;
};

TEST_F(SerialWine, MovesEveryByteValueBothWaysInOrder) {
  WineComPort port;
  // Both spellings Windows knows; events name the port as the page did.
  for (const std::string& name : {port.name(), "\\\\.\\" + port.name()}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(host.call(portCall("serial_open_raw", name, kNoFlowControl), 20000), true) << host.process.log();
    EXPECT_EQ(host.call(portCall("serial_is_open", name)), true);
    ASSERT_TRUE(host.call(portCall("serial_recv_start", name)).isNull());

    const std::string inbound = everyByteValue(8);
    port.line.write(inbound);
    EXPECT_TRUE(receive(name, inbound.size()) == inbound);

    const std::string outbound = everyByteValue(4);
    for (std::size_t at = 0; at < outbound.size(); at += 300) host.post(sendCall(name, outbound.substr(at, 300)));
    EXPECT_TRUE(port.line.read(outbound.size(), 10000) == outbound);
    for (std::size_t at = 0; at < outbound.size(); at += 300) EXPECT_TRUE(host.nextFrame()[2].isNull());

    // A pending read is cancelled without an event; the name opens again.
    EXPECT_TRUE(host.call(portCall("serial_close", name)).isNull());
    EXPECT_EQ(host.call(portCall("serial_is_open", name)), false);
  }
}

TEST_F(SerialWine, BytesWaitForRecvStartAndThenComeByThemselves) {
  WineComPort port;
  ASSERT_EQ(host.call(portCall("serial_open_raw", port.name(), kNoFlowControl), 20000), true) << host.process.log();
  port.line.write("ab");
  // The bytes wait in the driver: the next frame is this reply, no event.
  EXPECT_EQ(host.call(portCall("serial_is_open", port.name())), true);
  host.post(portCall("serial_recv_start", port.name()));
  Json::Value first = host.nextFrame(10000);
  Json::Value second = host.nextFrame(10000);
  if (isReply(first)) std::swap(first, second);
  EXPECT_TRUE(isReply(second)) << HostSession::text(second);
  EXPECT_TRUE(isEvent(first, "serialRecv") && first[2] == "YWI=") << HostSession::text(first);
  for (const std::string chunk : {"c", "\x00\xff\x11\x13", "last"}) {
    port.line.write(chunk);
    EXPECT_EQ(receive(port.name(), chunk.size()), chunk);
  }
}

TEST_F(SerialWine, FarEndHangingUpGivesOneErrorAndTheFailedState) {
  WineComPort port;
  ASSERT_EQ(host.call(portCall("serial_open_raw", port.name(), kNoFlowControl), 20000), true) << host.process.log();
  host.call(portCall("serial_recv_start", port.name()));
  port.line.hangUp();
  const Json::Value error = host.nextFrame(10000);
  ASSERT_TRUE(isEvent(error, "serialError")) << HostSession::text(error);
  EXPECT_EQ(error[1].asString(), port.name());
  EXPECT_FALSE(error[2].asString().empty());
  EXPECT_EQ(host.call(portCall("serial_is_open", port.name())), false);
  EXPECT_TRUE(host.call(portCall("serial_open_raw", port.name())).isNull());  // still taken
  EXPECT_TRUE(host.call(portCall("serial_close", port.name())).isNull());
  EXPECT_TRUE(host.nextFrame(300).isNull()) << "a second event for one failure";
}

// The far end reads nothing, so writes stay pending in Wine, with a read
// pending beside them, when the port closes: by serial_close at its deadline,
// by the far end hanging up, and by the host ending. Each end reports what it
// dropped (serial_close before its reply), and the process ends with status 0.
// Wine completes the pending read empty while a write waits: no frame may
// come of that (each frame below must be the reply or event expected).
TEST_F(SerialWine, ClosesWhileWritesArePending) {
  enum class End { kSerialClose, kHangUp, kHostEnds };
  for (const End end : {End::kSerialClose, End::kHangUp, End::kHostEnds}) {
    SCOPED_TRACE(static_cast<int>(end));
    HostSession session;
    WineComPort port;
    ASSERT_EQ(session.call(portCall("serial_open_raw", port.name(), kNoFlowControl), 20000), true)
        << session.process.log();
    session.call(portCall("serial_recv_start", port.name()));
    // 400 KiB in four writes: more than the pseudo-terminal and Wine take.
    const std::string sent = everyByteValue(1600);
    for (std::size_t at = 0; at < sent.size(); at += sent.size() / 4) {
      session.post(sendCall(port.name(), sent.substr(at, sent.size() / 4)));
    }
    for (int i = 0; i < 4; ++i) {
      const Json::Value reply = session.nextFrame(10000);
      EXPECT_TRUE(isReply(reply) && reply[2].isNull()) << HostSession::text(reply).substr(0, 200);
    }
    switch (end) {
      case End::kSerialClose: {
        session.post(portCall("serial_close", port.name()));
        const Json::Value error = session.nextFrame(10000);
        EXPECT_TRUE(isEvent(error, "serialError") && error[2].asString().rfind("Closed with ", 0) == 0)
            << HostSession::text(error);
        const Json::Value reply = session.nextFrame(10000);
        EXPECT_TRUE(isReply(reply) && reply[2].isNull()) << HostSession::text(reply);
        EXPECT_TRUE(session.process.waitForLog("writes still queued")) << session.process.log();
        break;
      }
      case End::kHangUp: {
        port.line.hangUp();
        const Json::Value error = session.nextFrame(10000);
        EXPECT_TRUE(isEvent(error, "serialError")) << HostSession::text(error);
        session.post(portCall("serial_is_open", port.name()));
        EXPECT_EQ(session.nextFrame(10000)[2], false);
        break;
      }
      case End::kHostEnds:
        break;
    }
    session.process.closeInput();
    EXPECT_EQ(session.process.readAllOutput(5000).find("serialError"), std::string::npos);
    EXPECT_EQ(session.process.waitExit(10000), 0) << session.process.log();
  }
}

// A pseudo-terminal has no modem lines: Windows' EscapeCommFunction and
// GetCommModemStatus are refused (false and null, with a log record), a
// break is taken, and the port stays open with its bytes flowing. (The lab's
// UART shows the lines themselves.)
TEST_F(SerialWine, SignalsThePseudoTerminalCannotCarryAreRefused) {
  WineComPort port;
  ASSERT_EQ(host.call(portCall("serial_open_raw", port.name(), kNoFlowControl), 20000), true) << host.process.log();
  EXPECT_EQ(host.call(portCall("serial_set_signals", port.name(), R"({"dataTerminalReady":true})")), false);
  EXPECT_EQ(host.call(portCall("serial_set_signals", port.name(), R"({"requestToSend":false})")), false);
  EXPECT_TRUE(host.call(portCall("serial_get_signals", port.name())).isNull());
  EXPECT_TRUE(host.process.waitForLog("Cannot set the signals of serial port " + port.name() + ": set DTR: "))
      << host.process.log();
  EXPECT_EQ(host.call(portCall("serial_set_signals", port.name(), R"({"break":true})")), true);
  EXPECT_EQ(host.call(portCall("serial_set_signals", port.name(), R"({"break":false})")), true);
  EXPECT_EQ(host.call(portCall("serial_is_open", port.name())), true);
  host.call(sendCall(port.name(), "after"));
  EXPECT_EQ(port.line.read(5, 10000), "after");
}

// One port, one open: another spelling of an open port is refused before
// anything reaches the port, and the port goes on working. (Another
// program's open is refused by Windows, the port being opened without
// sharing; Wine does not enforce that for devices.)
TEST_F(SerialWine, OnePortOpensOnceWhateverItsSpelling) {
  WineComPort port;
  const std::string number = std::to_string(port.number);
  ASSERT_EQ(host.call(portCall("serial_open_raw", port.name(), kNoFlowControl), 20000), true) << host.process.log();
  for (const std::string& name : {"\\\\.\\COM" + number, "com" + number, "\\\\.\\cOm" + number}) {
    EXPECT_EQ(host.call(portCall("serial_open_raw", name, kNoFlowControl), 20000), false) << name;
  }
  EXPECT_TRUE(host.process.waitForLog("the device is open already under another name")) << host.process.log();
  host.call(sendCall(port.name(), "still"));
  EXPECT_EQ(port.line.read(5, 10000), "still");
  EXPECT_TRUE(host.call(portCall("serial_close", port.name())).isNull());
  EXPECT_EQ(host.call(portCall("serial_open_raw", "\\\\.\\com" + number, kNoFlowControl), 20000), true);
}

TEST_F(SerialWine, OpensOnlyComPortsAndListsWhatWineReports) {
  WineComPort port;
  // Wine makes no device of the ports class for a COM port: none is listed.
  EXPECT_EQ(HostSession::text(host.call(HostSession::parse(R"(["serial_list"])"))), "[]");
  // Each of these CreateFile would open: a file, devices, a pipe, a console.
  for (const std::string& name : {
           std::string("C:\\windows\\win.ini"), std::string("NUL"), std::string("\\\\.\\NUL"), std::string("CON"),
           std::string("\\\\.\\pipe\\korvane"), std::string("LPT1"), std::string("\\\\.\\C:"),
           port.name() + ":", port.link, port.line.slavePath(), std::string("COM0"), std::string(""),
       }) {
    EXPECT_EQ(host.call(portCall("serial_open_raw", name)), false) << name;
    EXPECT_EQ(host.call(portCall("serial_is_open", name)), false) << name;
  }
  EXPECT_TRUE(host.nextFrame(300).isNull()) << "no events for refused opens";
}

TEST_F(SerialWine, SettingsThePortDoesNotKeepAreRefused) {
  WineComPort port;
  // A pseudo-terminal behind Wine keeps 8 data bits and no parity whatever is
  // asked: the port reads the settings back, refuses and closes again.
  // Nor does it keep 250000 bit/s: Wine reads it back as 38400.
  for (const char* options : {R"({"dataBits":7,"ctsFlowControl":0})", R"({"dataBits":5,"ctsFlowControl":0})",
                              R"({"parityBit":2,"ctsFlowControl":0})", R"({"bitRate":250000,"ctsFlowControl":0})"}) {
    EXPECT_EQ(host.call(portCall("serial_open_raw", port.name(), options)), false) << options;
    EXPECT_EQ(host.call(portCall("serial_is_open", port.name())), false) << options;
  }
  EXPECT_TRUE(host.process.waitForLog("Cannot apply the options of serial port " + port.name())) << host.process.log();
  EXPECT_EQ(host.call(portCall("serial_open_raw", port.name(), kNoFlowControl), 20000), true) << host.process.log();
}

// XON/XOFF, the page's default flow control, with the characters DC1 and
// DC3 whatever the port held before (an earlier user's zeros would stop the
// line at every NUL byte, and Windows' driver refuses equal characters). Wine
// takes the characters as the line's start and stop characters.
TEST_F(SerialWine, SoftwareFlowControlGetsItsCharacters) {
  WineComPort port;
  const int slave = ::open(port.line.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(slave, 0);
  termios line{};
  ASSERT_EQ(::tcgetattr(slave, &line), 0);
  line.c_cc[VSTART] = 0;
  line.c_cc[VSTOP] = 0;
  ASSERT_EQ(::tcsetattr(slave, TCSANOW, &line), 0);

  ASSERT_EQ(host.call(portCall("serial_open_raw", port.name()), 20000), true) << host.process.log();
  ASSERT_EQ(::tcgetattr(slave, &line), 0);
  EXPECT_EQ(line.c_cc[VSTART], 0x11);
  EXPECT_EQ(line.c_cc[VSTOP], 0x13);
  EXPECT_NE(line.c_iflag & IXON, 0u);
  EXPECT_NE(line.c_iflag & IXOFF, 0u);
  // The default stop bits, one and a half with 8 data bits, are the line's
  // longer stop.
  EXPECT_NE(line.c_cflag & CSTOPB, 0u);
  ::close(slave);
}

// The line record is the host's own whatever the port held (DTR raised,
// the host's writes going on after the driver's XOFF, every character its
// own); through a pseudo-terminal the flow control shows, and under hardware
// flow control an RTS change is refused, with a text that says why, before
// any signal is set.
TEST_F(SerialWine, FlowControlReachesTheLineAndHardwareFlowKeepsRts) {
  struct Case {
    const char* options;
    bool softwareFlow;
    bool hardwareFlow;
  };
  const Case cases[] = {
      {R"({"ctsFlowControl":0})", false, false},
      {R"({"ctsFlowControl":1})", true, false},
      {R"({"ctsFlowControl":2})", false, true},
  };
  WineComPort port;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    ASSERT_EQ(host.call(portCall("serial_open_raw", port.name(), c.options), 20000), true) << host.process.log();
    const LineSettings line = readLineSettings(port.line.slavePath());
    EXPECT_EQ(line.softwareFlow, c.softwareFlow);
    EXPECT_EQ(line.hardwareFlow, c.hardwareFlow);
    EXPECT_TRUE(host.call(portCall("serial_close", port.name())).isNull());
  }
  ASSERT_EQ(host.call(portCall("serial_open_raw", port.name(), R"({"ctsFlowControl":2})"), 20000), true);
  EXPECT_EQ(host.call(portCall("serial_set_signals", port.name(), R"({"dataTerminalReady":true,"requestToSend":false})")),
            false);
  EXPECT_TRUE(host.process.waitForLog("Cannot set the signals of serial port " + port.name() +
                                      ": set RTS: the port's hardware flow control drives RTS"))
      << host.process.log();
  EXPECT_EQ(host.call(portCall("serial_is_open", port.name())), true);
}

// The system's texts in the user's language reach the log and pages as
// UTF-8. Under Wine a Japanese locale makes Japanese messages and code page
// 932, in which the ANSI message call gives Shift-JIS bytes.
TEST(SerialWineSystemText, JapaneseMessagesArriveAsUtf8) {
  struct Locale {
    Locale() {
      const char* before = std::getenv("LC_ALL");
      if (before != nullptr) previous = before;
      hadOne = before != nullptr;
      ::setenv("LC_ALL", "ja_JP.UTF-8", 1);
    }
    ~Locale() {
      if (hadOne) {
        ::setenv("LC_ALL", previous.c_str(), 1);
      } else {
        ::unsetenv("LC_ALL");
      }
    }
    std::string previous;
    bool hadOne = false;
  } japanese;
  const auto isJapaneseUtf8 = [](const std::string& text) {
    const bool beyondAscii = std::any_of(text.begin(), text.end(), [](char c) { return (c & 0x80) != 0; });
    return beyondAscii && utf8::is_valid(text.begin(), text.end()) && text.find("\xef\xbf\xbd") == std::string::npos;
  };
  WineComPort port;
  HostSession host;
  // No such port: the system's "file not found", in the log.
  EXPECT_EQ(host.call(portCall("serial_open_raw", "COM99"), 20000), false);
  ASSERT_TRUE(host.process.waitForLog("Cannot open serial port COM99: open: ")) << host.process.log();
  std::string record;
  for (const std::string& line : host.process.logLines()) {
    if (line.rfind("Cannot open serial port COM99", 0) == 0) record = line;
  }
  EXPECT_TRUE(isJapaneseUtf8(record)) << record;

  // The far end gone: the read's failure, in a "serialError" event.
  ASSERT_EQ(host.call(portCall("serial_open_raw", port.name(), kNoFlowControl), 20000), true) << host.process.log();
  host.call(portCall("serial_recv_start", port.name()));
  port.line.hangUp();
  const Json::Value error = host.nextFrame(10000);
  ASSERT_TRUE(isEvent(error, "serialError")) << HostSession::text(error);
  EXPECT_TRUE(isJapaneseUtf8(error[2].asString())) << error[2].asString();
  EXPECT_EQ(host.process.waitExit(), 0);
}

}  // namespace
