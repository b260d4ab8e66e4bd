// The life of a serial port through the real host binary, with
// pseudo-terminals as the ports: close and reopen, the device going away,
// "reset", and the host ending with ports open.

#include <pthread.h>
#include <signal.h>

#include <string>

#include <gtest/gtest.h>

#include "host_session.h"
#include "pseudo_terminal.h"

namespace {

class SerialLifecycle : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(host.process.waitExit(), 0) << host.process.log(); }

  void open(const std::string& port) {
    ASSERT_EQ(host.call(portCall("serial_open_raw", port, R"({"ctsFlowControl":0})")), true) << host.process.log();
  }

  // Exchanges one byte each way.
  void expectLineWorks(PseudoTerminal& line) {
    line.write("?");
    const Json::Value event = host.nextFrame();
    EXPECT_TRUE(isEvent(event, "serialRecv") && decode(event[2].asString()) == "?") << HostSession::text(event);
    Json::Value send = portCall("serial_send_raw", line.slavePath());
    send.append(encode("!"));
    EXPECT_TRUE(host.call(send).isNull());
    EXPECT_EQ(line.read(1), "!");
  }

  // The event comes from the port's own thread, before or after the reply.
  void expectNullReplyAndOneError(const Json::Value& request) {
    host.post(request);
    int replies = 0, errors = 0;
    for (int frames = 0; frames < 2; ++frames) {
      const Json::Value frame = host.nextFrame();
      if (isReply(frame) && frame[2].isNull()) ++replies;
      if (isEvent(frame, "serialError") && frame[2] == "Bad file descriptor") ++errors;
    }
    EXPECT_EQ(replies, 1);
    EXPECT_EQ(errors, 1);
  }

  HostSession host;
};

TEST_F(SerialLifecycle, CloseEndsThePortAndTheNameOpensAgain) {
  PseudoTerminal line;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    open(line.slavePath());
    host.call(portCall("serial_recv_start", line.slavePath()));
    expectLineWorks(line);
    EXPECT_EQ(countOpenDescriptors(host.process.pid(), line.slavePath()), kDescriptorsPerOpenPort);

    // A read is pending; closing cancels it without an error event, and the
    // reply to the close is the very next frame.
    EXPECT_TRUE(host.call(portCall("serial_close", line.slavePath())).isNull());
    EXPECT_EQ(host.call(portCall("serial_is_open", line.slavePath())), false);
    EXPECT_EQ(countOpenDescriptors(host.process.pid(), line.slavePath()), 0);
  }
}

// Bytes keep arriving while the page closes: every event of the port comes
// before the reply to the close, none after it.
TEST_F(SerialLifecycle, CloseReplyFollowsEveryEventOfThePort) {
  PseudoTerminal line;
  open(line.slavePath());
  host.call(portCall("serial_recv_start", line.slavePath()));
  ASSERT_GT(line.fill('z'), 0u);
  host.post(portCall("serial_close", line.slavePath()));
  for (;;) {
    const Json::Value frame = host.nextFrame();
    if (isReply(frame)) break;
    ASSERT_TRUE(isEvent(frame, "serialRecv")) << HostSession::text(frame);
  }
  EXPECT_TRUE(host.nextFrame(200).isNull());
  EXPECT_EQ(host.call(portCall("serial_is_open", line.slavePath())), false);
}

TEST_F(SerialLifecycle, HangupGivesOneErrorAndTheFailedState) {
  PseudoTerminal line;
  open(line.slavePath());
  host.call(portCall("serial_recv_start", line.slavePath()));
  line.hangUp();

  const Json::Value error = host.nextFrame();
  ASSERT_TRUE(isEvent(error, "serialError")) << HostSession::text(error);
  EXPECT_EQ(error[1].asString(), line.slavePath());
  const std::string reason = error[2].asString();
  EXPECT_TRUE(reason == "End of file" || reason == "Input/output error") << reason;
  // Closed before it was reported: the port answers false at once, and holds
  // nothing of the line any more.
  EXPECT_EQ(host.call(portCall("serial_is_open", line.slavePath())), false);
  EXPECT_EQ(countOpenDescriptors(host.process.pid(), line.slavePath()), 0);
  EXPECT_TRUE(host.nextFrame(200).isNull()) << "a second event for one failure";

  // Failed: the name stays taken, and each further use is reported.
  EXPECT_TRUE(host.call(portCall("serial_open_raw", line.slavePath())).isNull());
  Json::Value send = portCall("serial_send_raw", line.slavePath());
  send.append("AAAA");
  for (const Json::Value& request : {send, send, portCall("serial_recv_start", line.slavePath())}) {
    SCOPED_TRACE(HostSession::text(request));
    expectNullReplyAndOneError(request);
  }

  EXPECT_TRUE(host.call(portCall("serial_close", line.slavePath())).isNull());
  EXPECT_EQ(host.call(portCall("serial_is_open", line.slavePath())), false);
  EXPECT_TRUE(host.nextFrame(200).isNull());
}

// The port's receiver waits inside read(), and a close wakes it with a
// signal: a starter that hands the host a mask blocking every signal must not
// leave a close waiting for the next byte.
TEST(SerialReceiverWake, CloseEndsAWaitingReadWhateverMaskTheStarterGave) {
  sigset_t all, previous;
  sigfillset(&all);
  ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, &all, &previous), 0);
  HostSession host;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);

  PseudoTerminal line;
  ASSERT_EQ(host.call(portCall("serial_open_raw", line.slavePath(), R"({"ctsFlowControl":0})")), true);
  host.call(portCall("serial_recv_start", line.slavePath()));
  line.write("?");
  EXPECT_TRUE(isEvent(host.nextFrame(), "serialRecv"));
  EXPECT_TRUE(host.call(portCall("serial_close", line.slavePath())).isNull());
  EXPECT_EQ(countOpenDescriptors(host.process.pid(), line.slavePath()), 0);
  EXPECT_EQ(host.process.waitExit(), 0) << host.process.log();
}

TEST_F(SerialLifecycle, ResetLeavesPortsOpen) {
  PseudoTerminal line;
  open(line.slavePath());
  host.call(portCall("serial_recv_start", line.slavePath()));
  EXPECT_TRUE(host.call(HostSession::parse(R"(["reset"])")).isNull());
  EXPECT_EQ(host.call(portCall("serial_is_open", line.slavePath())), true);
  expectLineWorks(line);
}

TEST_F(SerialLifecycle, HostEndingClosesOpenPortsWithoutEvents) {
  PseudoTerminal reading, stopped, idle;
  open(reading.slavePath());
  host.call(portCall("serial_recv_start", reading.slavePath()));
  ASSERT_EQ(host.call(portCall("serial_open_raw", stopped.slavePath(), R"({"ctsFlowControl":1})")), true);
  host.call(portCall("serial_recv_start", stopped.slavePath()));
  stopped.write("\x13.");  // XOFF: what is sent next cannot leave
  const Json::Value dot = host.nextFrame();
  ASSERT_TRUE(isEvent(dot, "serialRecv")) << HostSession::text(dot);
  Json::Value send = portCall("serial_send_raw", stopped.slavePath());
  send.append(encode(std::string(100, 'x')));
  host.call(send);
  open(idle.slavePath());

  host.process.closeInput();
  EXPECT_EQ(host.process.readAllOutput(2000), "");  // no events, output closed
  // A browser kills its host about 2 s after letting go of it.
  EXPECT_EQ(host.process.waitExit(2000), 0);
  EXPECT_NE(host.process.log().find("Korvane Device NMH shutdown"), std::string::npos);
}

}  // namespace
