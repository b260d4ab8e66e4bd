// Console control events on KorvaneDeviceHost.exe under Wine. Wine turns a
// SIGINT to a Windows program into a CTRL_C_EVENT for its control handlers,
// as Ctrl+C in the host's console would on Windows: the request loop ends,
// open devices are closed as at any end, the reason and the shutdown line are
// logged and the exit status is 0, also while the host waits for input.

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>
#include <sys/ioctl.h>

#include <csignal>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "hid/command_client.h"
#include "serial/host_session.h"
#include "support/host_process.h"
#include "wine/wine_com_port.h"

namespace {

const std::string kEndedByControlEvent =
    "Korvane Device NMH startup\nExiting due to signal CTRL_C_EVENT.\nKorvane Device NMH shutdown\n";

class TerminationWine : public ::testing::Test {
 protected:
  // A SIGINT that the test runner was started to ignore would stay ignored in
  // the host, and Wine would then never see it.
  void SetUp() override { previous_ = std::signal(SIGINT, SIG_DFL); }
  void TearDown() override { std::signal(SIGINT, previous_); }

  static int interrupt(HostProcess& host) {
    EXPECT_EQ(::kill(host.pid(), SIGINT), 0);
    EXPECT_TRUE(host.waitForLog("Korvane Device NMH shutdown\n", 20000)) << host.log();
    return host.waitExit(20000);
  }

  // Until the host has taken in everything sent so far; what it does next
  // (wait for input, or the read it was asked for) is then under way.
  static void waitUntilInputTaken(HostProcess& host) {
    for (int i = 0; i < 500 && host.unreadInput() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(host.unreadInput(), 0u);
  }

 private:
  void (*previous_)(int) = SIG_DFL;
};

TEST_F(TerminationWine, EndsAHostWaitingForInput) {
  HostProcess host;
  EXPECT_EQ(host.request("[\"1\",[\"version\"]]", 20000), "[\"@\",\"1\",\"2.1.2.1\"]\n");
  EXPECT_EQ(interrupt(host), 0);
  EXPECT_EQ(host.log(), kEndedByControlEvent);
}

// A host blocked in a HID read without timeout is ended the same way: that
// test is in devices_wine_lab_test.cpp, on a uhid device of the lab's (the
// host opens no keyboard or mouse, and Wine's own devices here are those).

// The far end of the port reads nothing: the writes still queued are given
// up within the close deadline, and the port opens again for the next host.
TEST_F(TerminationWine, ClosesOpenPortsWithWritesPending) {
  WineComPort port;
  const char options[] = R"({"ctsFlowControl":0,"bitRate":115200})";
  {
    HostSession session;
    ASSERT_EQ(session.call(portCall("serial_open_raw", port.name(), options), 20000), true) << session.process.log();
    session.call(portCall("serial_recv_start", port.name()));
    Json::Value send = portCall("serial_send_raw", port.name());
    send.append(encode(std::string(300000, 'x')));
    session.post(send);
    waitUntilInputTaken(session.process);
    EXPECT_EQ(interrupt(session.process), 0);
    const std::string log = session.process.log();
    EXPECT_EQ(log.rfind(kEndedByControlEvent.substr(0, kEndedByControlEvent.find("Korvane Device NMH shutdown")), 0),
              0u)
        << log;
  }
  HostSession next;
  EXPECT_EQ(next.call(portCall("serial_open_raw", port.name(), options), 20000), true) << next.process.log();
  EXPECT_EQ(next.process.waitExit(), 0);
}

// Logoff and shutdown reach no console handler of a program that loads
// user32, as the host does: Windows sends them to its top-level windows as
// WM_QUERYENDSESSION and WM_ENDSESSION. A FAKE end of the session
// (fake_session_end.exe starts the host and sends its window what Windows
// sends at logoff) ends the host as a console event does: the open port is
// closed, its writes given up within the close deadline, the reason logged,
// the exit status 0, and the port free for the next host.
TEST_F(TerminationWine, TheSessionsEndClosesOpenPortsAndEndsTheHost) {
  WineComPort port;
  char triggerTemplate[] = "/tmp/korvane-session-end-XXXXXX";
  ASSERT_NE(::mkdtemp(triggerTemplate), nullptr);
  const std::string trigger = std::string(triggerTemplate) + "/now";
  {
    HostProcess host({trigger, std::getenv("KORVANE_HOST_BINARY")}, KORVANE_FAKE_SESSION_END);
    const std::string open = "[\"1\",[\"serial_open_raw\",\"" + port.name() +
                             "\",{\"ctsFlowControl\":0,\"bitRate\":115200}]]";
    ASSERT_EQ(host.request(open, 20000), "[\"@\",\"1\",true]\n") << host.log();
    host.send("[\"2\",[\"serial_send_raw\",\"" + port.name() + "\",\"" + encode(std::string(300000, 'x')) + "\"]]");
    waitUntilInputTaken(host);
    std::string frame;
    ASSERT_TRUE(host.readFrame(frame, 20000)) << host.log();  // the reply to the send

    const int made = ::open(trigger.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(made, 0);
    ::close(made);
    EXPECT_TRUE(host.waitForLog("Korvane Device NMH shutdown\n", 20000)) << host.log();
    EXPECT_EQ(host.waitExit(20000), 0) << host.log();
    const std::string log = host.log();
    EXPECT_EQ(log.rfind("Korvane Device NMH startup\nExiting due to signal ENDSESSION_LOGOFF.\n", 0), 0u) << log;
  }
  ::unlink(trigger.c_str());
  ::rmdir(triggerTemplate);
  HostSession next;
  EXPECT_EQ(next.call(portCall("serial_open_raw", port.name(), R"({"ctsFlowControl":0})"), 20000), true)
      << next.process.log();
  EXPECT_EQ(next.process.waitExit(), 0);
}

// Wine cancels no synchronous I/O of another thread: a host blocked writing
// replies that nobody reads stays blocked after the control event. The
// handler gives the event on after its deadline, and the system's default
// handler ends the process (with a status of its own): it must not run on
// for good. (On Windows the cancel reaches the write and the end is orderly.)
TEST_F(TerminationWine, EndsAHostBlockedWritingRepliesNobodyReads) {
  HostProcess host;
  EXPECT_EQ(host.request("[\"1\",[\"version\"]]", 20000), "[\"@\",\"1\",\"2.1.2.1\"]\n");
  ASSERT_GE(::fcntl(host.outputDescriptor(), F_SETPIPE_SZ, 4096), 0);
  std::string requests;
  for (int i = 0; i < 1000; ++i) requests += frameBytes("[\"" + std::to_string(i) + "\",[\"version\"]]");
  host.sendRaw(requests);
  // Blocked once the replies fill the pipe (the host may have read every
  // request already) and stay as they are.
  int waiting = -1;
  for (int i = 0; i < 100; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    int now = 0;
    ASSERT_EQ(::ioctl(host.outputDescriptor(), FIONREAD, &now), 0);
    if (now >= 4000 && now == waiting) break;
    waiting = now;
  }
  ASSERT_GE(waiting, 4000) << "the replies did not fill the pipe";

  ASSERT_EQ(::kill(host.pid(), SIGINT), 0);
  EXPECT_NE(host.waitExit(15000), -1) << "still running 15 s after the control event";
}

}  // namespace
