// A termination signal is blocked in every thread and stays pending; its
// signalfd turns readable (termination_linux.cpp). A reader blocked in read()
// sees neither, so a watcher thread polls that descriptor and then:
//   1. sets `terminated`, which each read checks before it begins;
//   2. if a read has been announced, puts the read end of an empty pipe with
//      no writer in place of the reader's descriptor (dup2), so that a read
//      that begins from now on returns 0 at once;
//   3. sends the reader thread a wake signal, whose handler does nothing: a
//      read already waiting on the old pipe is interrupted, and its restart
//      finds the empty pipe.
// A reader announces its read under the same lock before it checks the flag,
// so either it sees the flag or the watcher sees the announcement: no request
// can slip in between the check and the read.

#include "channel/interruptible_read_linux.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>

#include "channel/termination_linux.h"

namespace {

std::atomic<bool> terminated{false};
int endedInput = -1;  // the read end of a pipe whose write end is closed

std::mutex announcementMutex;
bool readAnnounced = false;  // guarded by announcementMutex, as the two below
int readerDescriptor = -1;
pthread_t readerThread;

int wakeSignal() { return SIGRTMIN; }

void ignoreWakeSignal(int) {}

void waitForTerminationRequest(int descriptor) {
  for (;;) {
    pollfd wait{descriptor, POLLIN, 0};
    const int polled = poll(&wait, 1, -1);
    if (polled > 0 && (wait.revents & POLLIN) != 0) return;
    if (polled < 0 && errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void wakeReader() {
  terminated = true;
  std::lock_guard<std::mutex> lock(announcementMutex);
  if (!readAnnounced) return;
  dup2(endedInput, readerDescriptor);
  pthread_kill(readerThread, wakeSignal());
}

bool prepare() {
  const int termination = terminationWaitDescriptor();
  if (termination < 0) return false;
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return false;
  close(ends[1]);
  struct sigaction wake {};
  wake.sa_handler = ignoreWakeSignal;
  wake.sa_flags = SA_RESTART;
  sigemptyset(&wake.sa_mask);
  // A starter may hand over a blocked mask; the reader (this thread) must
  // take the wake signal, and it is only ever sent to the reader.
  sigset_t wakeSet;
  sigemptyset(&wakeSet);
  sigaddset(&wakeSet, wakeSignal());
  if (sigaction(wakeSignal(), &wake, nullptr) != 0 || pthread_sigmask(SIG_UNBLOCK, &wakeSet, nullptr) != 0) {
    close(ends[0]);
    return false;
  }
  endedInput = ends[0];
  try {
    std::thread([termination] {
      waitForTerminationRequest(termination);
      wakeReader();
    }).detach();
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void announce(int fd, bool announced) {
  std::lock_guard<std::mutex> lock(announcementMutex);
  readAnnounced = announced;
  readerDescriptor = fd;
  readerThread = pthread_self();
}

}  // namespace

bool startTerminationWatcher() {
  static const bool started = prepare();
  return started;
}

InterruptibleReadResult readUnlessTerminated(int fd, char* buffer, std::size_t size, ssize_t& count) {
  announce(fd, true);
  count = terminated ? 0 : read(fd, buffer, size);
  const int readError = errno;
  announce(fd, false);
  errno = readError;
  return terminated ? InterruptibleReadResult::kTerminated : InterruptibleReadResult::kRead;
}
