// The receiver's thread waits inside read(2) on a blocking description of the
// line of its own, opened before the port was taken exclusively. Asio's
// description stays non-blocking for the writes, and no longer reads at all.
// stop() ends the thread's reads by replacing its description with an empty
// pipe and signalling it (read_wake_linux.h). The replacement closes the
// line's second description, or the interrupted read lets go of it as it
// returns, so a stopped port is released as before.

#include "serial/serial_receiver.h"

#include <errno.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>

#include "platform/read_wake_linux.h"

struct SerialReceiver::Platform {
  Platform(boost::asio::io_service& ioThreadService, int blockingFd, ChunkHandler chunkHandler,
           FailureHandler failureHandler)
      : ioService(ioThreadService),
        fd(blockingFd),
        onChunk(std::move(chunkHandler)),
        onFailure(std::move(failureHandler)) {}
  ~Platform() {
    if (fd >= 0) ::close(fd);
  }

  void run();
  bool waitForStart();
  void receive();
  std::size_t readWaiting(std::size_t count);
  void reportFailure(const boost::system::error_code& error);
  void stop();

  boost::asio::io_service& ioService;
  int fd;  // the blocking description; once stopped, the empty pipe or none
  const ChunkHandler onChunk;
  const FailureHandler onFailure;
  unsigned char buffer[kMaxChunkBytes];
  std::thread thread;

  std::mutex mutex;  // held while a chunk is handed on
  std::condition_variable started;
  // Guarded by mutex:
  std::size_t readSize = 0;  // 0 until start()
  bool stopped = false;
  bool ended = false;  // the thread has left its loop
  bool lineReleased = false;  // fd no longer holds the line
};

bool SerialReceiver::Platform::waitForStart() {
  std::unique_lock<std::mutex> lock(mutex);
  started.wait(lock, [this] { return readSize > 0 || stopped; });
  return !stopped;
}

void SerialReceiver::Platform::run() {
  // The stop signal must reach this thread whatever mask it inherited.
  acceptReadWake();
  try {
    if (waitForStart()) receive();
  } catch (...) {
    // Out of memory for a report: the thread ends, and with it reading.
  }
  std::lock_guard<std::mutex> lock(mutex);
  ended = true;
}

void SerialReceiver::Platform::receive() {
  for (;;) {
    const ssize_t got = ::read(fd, buffer, readSize);
    const int readError = errno;
    if (got < 0 && readError == EINTR) continue;
    std::size_t count = got > 0 ? static_cast<std::size_t>(got) : 0;
    // A busy line: one event for all that waits now, not one per 4 KiB that
    // a pseudo-terminal hands over per read. A quiet line costs no extra
    // call. Outside the lock, so that a stop can end these reads too.
    if (count >= kBusyReadBytes) count += readWaiting(count);
    std::lock_guard<std::mutex> lock(mutex);
    if (stopped) return;
    if (got <= 0) {
      reportFailure(got == 0 ? boost::asio::error::eof
                             : boost::system::error_code(readError, boost::system::system_category()));
      return;
    }
    if (!onChunk(buffer, count)) return;
  }
}

// Reads what the line's buffer holds behind `count` bytes in the buffer, as
// much as the kernel says is there (TIOCINQ), so that no read finds it empty:
// a read that does waits for the kernel's worker to move more bytes in, a
// sleep and a wake-up for each event of a busy line.
std::size_t SerialReceiver::Platform::readWaiting(std::size_t count) {
  std::size_t got = 0;
  int waiting = 0;
  while (count + got < kMaxChunkBytes && ::ioctl(fd, TIOCINQ, &waiting) == 0 && waiting > 0) {
    const std::size_t want = std::min<std::size_t>(static_cast<std::size_t>(waiting), kMaxChunkBytes - count - got);
    const ssize_t more = ::read(fd, buffer + count + got, want);
    if (more <= 0) break;
    got += static_cast<std::size_t>(more);
  }
  return got;
}

// Handed to the I/O thread, where the port is closed; checked there again, as
// a stop may come first.
void SerialReceiver::Platform::reportFailure(const boost::system::error_code& error) {
  boost::asio::post(ioService, [this, error] {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (stopped) return;
      stopped = true;
    }
    onFailure(error);
  });
}

// Lets go of the line's second description, whether the thread still reads
// it (its read lets go as it returns) or has left its loop already (after a
// failure).
void SerialReceiver::Platform::stop() {
  std::lock_guard<std::mutex> lock(mutex);
  stopped = true;
  started.notify_one();
  if (lineReleased) return;
  lineReleased = true;
  if (ended) {
    ::close(fd);
    fd = -1;
  } else {
    endReads(fd, thread.native_handle());
  }
}

SerialReceiver::SerialReceiver(boost::asio::io_service& ioThreadService, boost::asio::serial_port&,
                               NativeSerialHandle receiveHandle, ChunkHandler onChunk, FailureHandler onFailure)
    : platform_(new Platform(ioThreadService, receiveHandle, std::move(onChunk), std::move(onFailure))) {
  try {
    if (receiveHandle < 0) {
      throw std::system_error(EBADF, std::generic_category(), "the port has no description to receive on");
    }
    if (!prepareReadWake()) {
      throw std::system_error(errno, std::generic_category(), "cannot prepare the read wake-up");
    }
    platform_->thread = std::thread(&Platform::run, platform_.get());
  } catch (...) {
    platform_->fd = -1;  // still the caller's
    throw;
  }
}

SerialReceiver::~SerialReceiver() {
  platform_->stop();
  if (platform_->thread.joinable()) platform_->thread.join();
}

void SerialReceiver::start(std::size_t readSize) {
  std::lock_guard<std::mutex> lock(platform_->mutex);
  if (platform_->stopped || platform_->readSize > 0) return;
  platform_->readSize = std::min(std::max<std::size_t>(readSize, 1), kMaxChunkBytes);
  platform_->started.notify_one();
}

void SerialReceiver::stop() { platform_->stop(); }
