#include "platform/read_wake_linux.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace {

int wakeSignal() { return SIGRTMIN; }

void ignoreWakeSignal(int) {}

int endedPipe = -1;  // the read end of a pipe whose write end is closed

bool installOnce() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return false;
  close(ends[1]);
  struct sigaction wake {};
  wake.sa_handler = ignoreWakeSignal;
  wake.sa_flags = SA_RESTART;
  sigemptyset(&wake.sa_mask);
  if (sigaction(wakeSignal(), &wake, nullptr) != 0) {
    close(ends[0]);
    return false;
  }
  endedPipe = ends[0];
  return true;
}

}  // namespace

bool prepareReadWake() {
  static const bool prepared = installOnce();
  return prepared;
}

bool acceptReadWake() {
  sigset_t wakeSet;
  sigemptyset(&wakeSet);
  sigaddset(&wakeSet, wakeSignal());
  return pthread_sigmask(SIG_UNBLOCK, &wakeSet, nullptr) == 0;
}

void endReads(int fd, pthread_t reader) {
  dup2(endedPipe, fd);
  pthread_kill(reader, wakeSignal());
}
