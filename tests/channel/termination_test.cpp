// SIGTERM, SIGINT and SIGHUP on the real binary: the request loop ends, open
// devices are closed as at any end (a pseudo-terminal's exclusive use is
// released), the reason and the shutdown line are logged, and the exit status
// is 0, also when the host was waiting for input or for the browser to read.

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "serial/host_session.h"
#include "serial/pseudo_terminal.h"
#include "support/host_process.h"

namespace {

const std::string kStartup = "Korvane Device NMH startup\n";
const std::string kShutdown = "Korvane Device NMH shutdown\n";

struct TerminationSignal {
  int number;
  std::string record;
};

const TerminationSignal kSignals[] = {
    {SIGTERM, "Exiting due to signal SIGTERM.\n"},
    {SIGINT, "Exiting due to signal SIGINT.\n"},
    {SIGHUP, "Exiting due to signal SIGHUP.\n"},
};

// Sends the signal and waits for the host to end; its input stays open, so
// only the signal can have ended it.
int terminate(HostProcess& host, int signal) {
  EXPECT_EQ(::kill(host.pid(), signal), 0);
  // Generous bounds: sanitizer builds on a loaded machine are slow.
  EXPECT_TRUE(host.waitForLog(kShutdown, 20000)) << host.log();
  return host.waitExit(20000);
}

// Whether the tty's exclusive-use flag (TIOCEXCL) is set. Root may open a tty
// despite the flag, so it is read rather than tried.
bool exclusiveUseSet(const std::string& tty) {
  const int fd = ::open(tty.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  EXPECT_GE(fd, 0) << tty;
  int set = 0;
  EXPECT_EQ(::ioctl(fd, TIOCGEXCL, &set), 0);
  ::close(fd);
  return set != 0;
}

// The blocked-signal mask (SigBlk) of each thread of process `pid`.
std::vector<std::uint64_t> blockedSignalsOfEachThread(pid_t pid) {
  std::vector<std::uint64_t> masks;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = ::opendir(tasks.c_str());
  if (dir == nullptr) return masks;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream status(tasks + "/" + entry->d_name + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("SigBlk:", 0) == 0) masks.push_back(std::stoull(line.substr(7), nullptr, 16));
    }
  }
  ::closedir(dir);
  return masks;
}

// Idle before its first request, and idle after a few (a blocking input is
// then waited on in the read itself, a non-blocking one in a poll).
TEST(Termination, EachSignalEndsAnIdleHost) {
  for (const HostPipes pipes : {HostPipes::kBlocking, HostPipes::kNonBlocking}) {
    for (int requests : {0, 3}) {
      for (const TerminationSignal& signal : kSignals) {
        SCOPED_TRACE(signal.record + (pipes == HostPipes::kBlocking ? "blocking, " : "non-blocking, ") +
                     std::to_string(requests) + " requests");
        HostProcess host({}, "", pipes);
        ASSERT_TRUE(host.waitForLog(kStartup, 20000));  // the signals are taken in by now
        for (int i = 0; i < requests; ++i) {
          EXPECT_EQ(host.request("[\"1\",[\"version\"]]"), "[\"@\",\"1\",\"2.1.2.1\"]\n");
        }
        EXPECT_EQ(terminate(host, signal.number), 0);
        EXPECT_EQ(host.log(), kStartup + signal.record + kShutdown);
      }
    }
  }
}

// Started as nohup starts a program: SIGHUP ignored. It stays ignored; the
// other signals still end the host.
TEST(Termination, ASignalIgnoredByTheStarterStaysIgnored) {
  struct sigaction ignore {}, previous {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGHUP, &ignore, &previous), 0);
  HostProcess host;  // inherits the ignored SIGHUP across exec
  ::sigaction(SIGHUP, &previous, nullptr);

  EXPECT_EQ(::kill(host.pid(), SIGHUP), 0);
  EXPECT_EQ(host.request("[\"1\",[\"version\"]]"), "[\"@\",\"1\",\"2.1.2.1\"]\n");
  EXPECT_EQ(terminate(host, SIGTERM), 0);
  EXPECT_EQ(host.log(), kStartup + "Exiting due to signal SIGTERM.\n" + kShutdown);
}

// Started with every signal blocked (a mask survives exec): the host still
// ends on a signal while it waits for its next request.
TEST(Termination, AMaskBlockedByTheStarterStillLetsTheHostEnd) {
  sigset_t all, previous;
  sigfillset(&all);
  ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, &all, &previous), 0);
  HostProcess host;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);

  for (int i = 0; i < 3; ++i) EXPECT_EQ(host.request("[\"1\",[\"version\"]]"), "[\"@\",\"1\",\"2.1.2.1\"]\n");
  EXPECT_EQ(terminate(host, SIGTERM), 0);
  EXPECT_EQ(host.log(), kStartup + "Exiting due to signal SIGTERM.\n" + kShutdown);
}

TEST(Termination, ClosesOpenPortsAndReleasesExclusiveUse) {
  PseudoTerminal line;
  {
    HostSession session;
    ASSERT_EQ(session.call(portCall("serial_open_raw", line.slavePath(), R"({"ctsFlowControl":0})")), true)
        << session.process.log();
    session.call(portCall("serial_recv_start", line.slavePath()));
    ASSERT_TRUE(exclusiveUseSet(line.slavePath()));
    // No thread takes the signals, the port's I/O thread included: they stay
    // pending, and only polls of the termination descriptor see them.
    const std::uint64_t terminationSignals = (1u << (SIGHUP - 1)) | (1u << (SIGINT - 1)) | (1u << (SIGTERM - 1));
    const std::vector<std::uint64_t> masks = blockedSignalsOfEachThread(session.process.pid());
    EXPECT_GE(masks.size(), 2u) << "the main thread and the port's I/O thread";
    for (std::uint64_t mask : masks) EXPECT_EQ(mask & terminationSignals, terminationSignals) << std::hex << mask;
    EXPECT_EQ(terminate(session.process, SIGTERM), 0);
    EXPECT_EQ(session.process.log(), kStartup + "Exiting due to signal SIGTERM.\n" + kShutdown);
    EXPECT_FALSE(exclusiveUseSet(line.slavePath()));
  }
  HostSession next;
  EXPECT_EQ(next.call(portCall("serial_open_raw", line.slavePath(), R"({"ctsFlowControl":0})")), true)
      << next.process.log();
  EXPECT_EQ(next.process.waitExit(), 0);
}

// Requests that arrived together with one that takes a while (a close that
// waits for a line held stopped by XOFF): a signal while it runs ends the
// host once it is done, and the requests behind it are not served.
TEST(Termination, RequestsThatArrivedTogetherAreNotServedAfterASignal) {
  PseudoTerminal line;
  HostSession session;
  ASSERT_EQ(session.call(portCall("serial_open_raw", line.slavePath(), R"({"ctsFlowControl":1})")), true)
      << session.process.log();
  session.call(portCall("serial_recv_start", line.slavePath()));
  line.write("\x13X");  // XOFF, then a byte that shows it was taken
  const Json::Value received = session.nextFrame();
  ASSERT_TRUE(isEvent(received, "serialRecv")) << HostSession::text(received);
  session.call(portCall("serial_send_raw", line.slavePath(), "\"" + encode(std::string(64, 'w')) + "\""));

  Json::Value close(Json::arrayValue);
  close.append("close");
  close.append(portCall("serial_close", line.slavePath()));
  std::string requests = frameBytes(HostSession::text(close));
  for (int i = 0; i < 100; ++i) requests += frameBytes("[\"v" + std::to_string(i) + "\",[\"version\"]]");
  session.process.sendRaw(requests);
  // Once the host has taken them all in, it is in the close, which waits for
  // the stopped line until its deadline.
  for (int waited = 0; session.process.unreadInput() > 0 && waited < 20000; waited += 5) ::usleep(5000);
  EXPECT_EQ(terminate(session.process, SIGTERM), 0);
  const std::string output = session.process.readAllOutput();
  EXPECT_EQ(output.find("\"v"), std::string::npos) << "served after the signal";
  EXPECT_NE(session.process.log().find("Exiting due to signal SIGTERM.\n"), std::string::npos) << session.process.log();
}

// A browser that stops reading while the host writes a long reply: the host
// waits for room in the pipe, and a signal still ends it.
TEST(Termination, EndsAHostWaitingForTheBrowserToRead) {
  HostProcess host;
  const std::string id(1000000, 'x');
  host.send("[\"" + id + "\",[\"version\"]]");
  ASSERT_TRUE(host.waitForOutput(20000));  // the reply, far longer than a pipe holds, has begun
  EXPECT_EQ(terminate(host, SIGTERM), 0);
  EXPECT_EQ(host.log(), kStartup + "Exiting due to signal SIGTERM.\n" + kShutdown);
}

}  // namespace
