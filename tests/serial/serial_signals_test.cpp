// The control-signal commands through the real host binary, on
// pseudo-terminals: what a port without modem lines answers and logs, what
// names that are not open answer, and that bytes keep flowing both ways while
// signals are asked for. (A real UART's lines: serial_lab_test.cpp.)

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host_session.h"
#include "pseudo_terminal.h"

namespace {

const char kNoFlowControl[] = R"({"ctsFlowControl":0,"bitRate":115200})";

Json::Value setSignalsCall(const std::string& port, const std::string& signalsJson) {
  return portCall("serial_set_signals", port, signalsJson);
}

class SerialSignals : public ::testing::Test {
 protected:
  void SetUp() override {
    port = line.slavePath();
    ASSERT_EQ(host.call(portCall("serial_open_raw", port, kNoFlowControl)), true) << host.process.log();
  }
  void TearDown() override { EXPECT_EQ(host.process.waitExit(), 0) << host.process.log(); }

  // Waits until the log has `record` as a whole line after its first `lines`
  // lines; false when it does not come within 5 s.
  bool loggedSince(std::size_t lines, const std::string& record) {
    for (int waited = 0; waited < 500; ++waited) {
      const std::vector<std::string> log = host.process.logLines();
      for (std::size_t i = lines; i < log.size(); ++i) {
        if (log[i] == record) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  PseudoTerminal line;
  std::string port;
  HostSession host;
};

// A pseudo-terminal has no modem lines: the kernel refuses the modem ioctls
// with ENOTTY. It takes a break, and does nothing with it.
TEST_F(SerialSignals, PseudoTerminalRefusesModemLinesAndSaysWhy) {
  const std::string noLines = ": the driver has no modem control lines (Inappropriate ioctl for device)";
  const struct {
    const char* signals;  // element 2, as JSON; "" for none
    bool answer;
    std::string why;      // the log record's reason; "" for no record
  } cases[] = {
      {R"({"dataTerminalReady":true})", false, "set DTR/RTS" + noLines},
      {R"({"requestToSend":false})", false, "clear DTR/RTS" + noLines},
      {R"({"dataTerminalReady":true,"requestToSend":true})", false, "set DTR/RTS" + noLines},
      // Opposite ways go in one step, which reads the lines first.
      {R"({"dataTerminalReady":false,"requestToSend":true,"break":true})", false, "read DTR/RTS" + noLines},
      {R"({"break":true})", true, ""},
      {R"({"break":false,"baudRate":9600})", true, ""},  // other keys are ignored
      {R"({})", true, ""},
      {R"({"dataTerminalReady":1})", false, R"("dataTerminalReady" is not a boolean)"},
      {R"({"break":"true","requestToSend":true})", false, R"("break" is not a boolean)"},
      {R"({"requestToSend":null})", false, R"("requestToSend" is not a boolean)"},
      {R"([true])", false, "the signals are not an object"},
      {R"("dataTerminalReady")", false, "the signals are not an object"},
      {"", false, "the signals are not an object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.signals);
    const std::size_t before = host.process.logLines().size();
    EXPECT_EQ(host.call(setSignalsCall(port, c.signals)), c.answer);
    if (!c.why.empty()) {
      EXPECT_TRUE(loggedSince(before, "Cannot set the signals of serial port " + port + ": " + c.why))
          << host.process.log();
    } else {
      EXPECT_EQ(host.process.logLines().size(), before) << host.process.log();
    }
  }

  const std::size_t before = host.process.logLines().size();
  EXPECT_TRUE(host.call(portCall("serial_get_signals", port)).isNull());
  EXPECT_TRUE(loggedSince(before, "Cannot read the signals of serial port " + port + ": read modem status" + noLines))
      << host.process.log();
  // Refusals leave the port as it was.
  EXPECT_EQ(host.call(portCall("serial_is_open", port)), true);
}

// null for a name the host does not hold, as the other serial commands leave
// such a name alone, and nothing logged; false and null once the port failed.
TEST_F(SerialSignals, NamesNotOpenAnswerNullAndAFailedPortFalse) {
  PseudoTerminal other;
  const std::size_t before = host.process.logLines().size();
  for (const std::string& name : {other.slavePath(), std::string("/dev/nonexistent"), std::string()}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(host.call(setSignalsCall(name, R"({"dataTerminalReady":true})")).isNull());
    EXPECT_TRUE(host.call(setSignalsCall(name, R"({"dataTerminalReady":5})")).isNull());
    EXPECT_TRUE(host.call(portCall("serial_get_signals", name)).isNull());
  }
  EXPECT_EQ(host.process.logLines().size(), before) << host.process.log();

  ASSERT_TRUE(host.call(portCall("serial_recv_start", port)).isNull());
  line.hangUp();
  ASSERT_TRUE(isEvent(host.nextFrame(), "serialError"));
  EXPECT_EQ(host.call(setSignalsCall(port, R"({"break":false})")), false);
  EXPECT_TRUE(host.process.waitForLog("Cannot set the signals of serial port " + port + ": the port is not open"));
  EXPECT_TRUE(host.call(portCall("serial_get_signals", port)).isNull());
  EXPECT_TRUE(host.process.waitForLog("Cannot read the signals of serial port " + port + ": the port is not open"));

  EXPECT_TRUE(host.call(portCall("serial_close", port)).isNull());
  EXPECT_TRUE(host.call(setSignalsCall(port, R"({"break":false})")).isNull());
  EXPECT_TRUE(host.call(portCall("serial_get_signals", port)).isNull());
}

// The signal steps run on the port's I/O thread between its reads and
// writes: every byte still goes through, in order, both ways.
TEST_F(SerialSignals, BytesFlowBothWaysWhileSignalsAreAskedFor) {
  std::vector<Json::Value> events;
  ASSERT_TRUE(host.callAmidEvents(portCall("serial_recv_start", port), events).isNull());
  std::string sent, written;
  for (int round = 0; round < 40; ++round) {
    const std::string out(300, static_cast<char>('A' + round % 26));
    const std::string in(200, static_cast<char>('a' + round % 26));
    Json::Value send = portCall("serial_send_raw", port);
    send.append(encode(out));
    EXPECT_TRUE(host.callAmidEvents(send, events).isNull());
    sent += out;
    line.write(in);
    written += in;
    EXPECT_EQ(host.callAmidEvents(setSignalsCall(port, R"({"break":true})"), events), true);
    EXPECT_EQ(host.callAmidEvents(setSignalsCall(port, R"({"requestToSend":true})"), events), false);
    EXPECT_TRUE(host.callAmidEvents(portCall("serial_get_signals", port), events).isNull());
    EXPECT_EQ(host.callAmidEvents(setSignalsCall(port, R"({"break":false})"), events), true);
    EXPECT_EQ(line.read(out.size()), out) << "round " << round;
  }
  std::string received;
  for (const Json::Value& event : events) {
    ASSERT_TRUE(isEvent(event, "serialRecv")) << HostSession::text(event);
    received += decode(event[2].asString());
  }
  while (received.size() < written.size()) {
    const Json::Value frame = host.nextFrame();
    ASSERT_TRUE(isEvent(frame, "serialRecv")) << HostSession::text(frame);
    received += decode(frame[2].asString());
  }
  EXPECT_EQ(received, written);
  EXPECT_TRUE(line.readAvailable(50).empty());
  EXPECT_TRUE(host.call(portCall("serial_close", port)).isNull());
}

}  // namespace
