// A termination signal is blocked in every thread and stays pending; its
// signalfd turns readable (termination_linux.cpp). A reader blocked in read()
// sees neither, so a watcher thread polls that descriptor and then:
//   1. sets `terminated`, which each read checks before it begins;
//   2. if a read has been announced, ends the reads of the reader's
//      descriptor (read_wake_linux.h): a read waiting now, or beginning
//      later, returns 0.
// A reader announces its read under the same lock before it checks the flag,
// so either it sees the flag or the watcher sees the announcement: no request
// can slip in between the check and the read.

#include "channel/interruptible_read_linux.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>

#include "channel/termination.h"
#include "channel/termination_linux.h"
#include "platform/read_wake_linux.h"

namespace {

std::atomic<bool> terminated{false};

std::mutex announcementMutex;
bool readAnnounced = false;  // guarded by announcementMutex, as the two below
int readerDescriptor = -1;
pthread_t readerThread;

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
  endReads(readerDescriptor, readerThread);
}

bool prepare() {
  const int termination = terminationWaitDescriptor();
  if (termination < 0) return false;
  // A request that came before the watcher is seen here, once; the watcher
  // sees every later one.
  terminationRequest();
  // The reader is this thread: a starter may have handed over a blocked mask.
  if (!prepareReadWake() || !acceptReadWake()) return false;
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
  // A wait elsewhere (a HID read's) may have seen the request before the
  // watcher did.
  const bool ended = terminated || knownTerminationRequest() != nullptr;
  count = ended ? 0 : read(fd, buffer, size);
  const int readError = errno;
  announce(fd, false);
  errno = readError;
  return ended || terminated ? InterruptibleReadResult::kTerminated : InterruptibleReadResult::kRead;
}
