// Termination signals through a signalfd.
//
// The three signals are blocked in the main thread before any other thread
// exists, so every thread (serial I/O threads included) inherits the block and
// none of them ever takes a signal: no handler runs at an arbitrary point of
// an Asio step, and no system call of an I/O thread fails with EINTR. A
// blocked signal stays pending, and a signalfd for it is readable for as long
// as it is pending. We never read the signalfd, so after the first request it
// is a level-triggered "stop" flag that every wait can poll beside its own
// descriptor: the wait for input, a wait for output to drain, and a HID read
// without timeout (which would otherwise wait for ever for a report). A
// request that arrives just before a wait starts is seen by it, because the
// descriptor is already readable.
//
// Chosen over a handler with a self-pipe because a handler needs the signals
// unblocked in some thread, and threads started from the main thread (the
// serial ports') would inherit that, while blocking them there is the serial
// code's business. The cost: a system call that blocks without polling (an
// ioctl for a feature report, a close that drains a serial line) is not cut
// short; each of those has its own bound of a few seconds at most.

#include "channel/termination.h"
#include "channel/termination_linux.h"

#include <signal.h>
#include <sys/signalfd.h>

#include <atomic>

namespace {

struct TerminationSignal {
  int number;
  const char* name;
};

const TerminationSignal kTerminationSignals[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};

std::atomic<int> waitDescriptor{-1};
std::atomic<const char*> request{nullptr};

// The termination signals, less those whoever started us set to be ignored
// (nohup does that for SIGHUP): a blocked signal is kept pending even when
// ignored, so taking those in would undo the starter's choice.
sigset_t terminationSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (const TerminationSignal& signal : kTerminationSignals) {
    struct sigaction current {};
    if (sigaction(signal.number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    sigaddset(&set, signal.number);
  }
  return set;
}

}  // namespace

void installTerminationHandling() {
  if (waitDescriptor.load() >= 0) return;
  const sigset_t set = terminationSignalSet();
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return;
  // The descriptor lives as long as the process: the exit closes it.
  const int descriptor = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  if (descriptor < 0) {
    // Blocked signals nobody watches would be lost: better the default
    // (the signal ends the process) than a host that cannot be stopped.
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    return;
  }
  waitDescriptor = descriptor;
}

int terminationWaitDescriptor() { return waitDescriptor.load(); }

const char* terminationRequest() {
  if (const char* known = request.load()) return known;
  if (waitDescriptor.load() < 0) return nullptr;
  // Pending, not taken: the signalfd stays readable for every other wait.
  sigset_t pending;
  if (sigpending(&pending) != 0) return nullptr;
  for (const TerminationSignal& signal : kTerminationSignals) {
    if (sigismember(&pending, signal.number) == 1) {
      const char* expected = nullptr;
      request.compare_exchange_strong(expected, signal.name);
      return request.load();
    }
  }
  return nullptr;
}

const char* knownTerminationRequest() { return request.load(); }
