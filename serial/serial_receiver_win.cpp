// On Windows the port's own overlapped reads wait on its I/O thread, so the
// receiver is the chain of those reads; there is no second handle and no
// thread. A completed read has already taken what was waiting, so there is no
// reading on for a busy line either.
//
// The host cancels the port's reads only after it has stopped the receiver
// (the port object stops it before every close), so a read that ends
// cancelled while the receiver still runs was cancelled by someone else: a
// USB serial adapter's driver aborts what is pending when the adapter is
// pulled out. That is a failure of the port, as an unplug is on Linux.
//
// A read may also complete with nothing. Wine does so while a write waits on
// the port, and some USB serial drivers do so for every read once their
// device is gone, which would keep the I/O thread reading in a tight loop.
// After kEmptyReadsBeforeProbe empty reads in a row the line is probed
// (probeLine): a line that does not answer fails the port; one that does is
// read again after a short pause.

#include "serial/serial_receiver.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/steady_timer.hpp>

#include "serial/serial_line.h"

namespace {

constexpr int kEmptyReadsBeforeProbe = 8;
constexpr std::chrono::milliseconds kPauseAfterEmptyReads{20};

}  // namespace

struct SerialReceiver::Platform {
  Platform(boost::asio::serial_port& openPort, ChunkHandler chunkHandler, FailureHandler failureHandler)
      : port(openPort), pause(openPort.get_executor()), onChunk(std::move(chunkHandler)),
        onFailure(std::move(failureHandler)) {}

  void read();
  void handleRead(const boost::system::error_code& error, std::size_t count);
  void handleEmptyRead();
  void fail(const boost::system::error_code& error);

  boost::asio::serial_port& port;
  boost::asio::steady_timer pause;
  const ChunkHandler onChunk;
  const FailureHandler onFailure;
  unsigned char buffer[kMaxChunkBytes];
  // I/O thread only.
  std::size_t readSize = 0;
  int emptyReads = 0;  // in a row
  bool reading = false;
  bool stopped = false;
};

void SerialReceiver::Platform::read() {
  reading = true;
  port.async_read_some(boost::asio::buffer(buffer, readSize),
                       [this](const boost::system::error_code& error, std::size_t count) { handleRead(error, count); });
}

void SerialReceiver::Platform::handleRead(const boost::system::error_code& error, std::size_t count) {
  reading = false;
  if (stopped) return;
  // An abort among them: the host's own cancels come after a stop (above).
  if (error) return fail(error);
  if (count == 0) return handleEmptyRead();
  emptyReads = 0;
  // The buffer is free again only now, and chunks keep the order of the bytes.
  if (onChunk(buffer, count)) read();
}

void SerialReceiver::Platform::handleEmptyRead() {
  if (++emptyReads < kEmptyReadsBeforeProbe) return read();
  emptyReads = 0;
  if (const boost::system::error_code gone = probeLine(port)) return fail(gone);
  reading = true;  // the pause stands for the read it delays
  pause.expires_after(kPauseAfterEmptyReads);
  pause.async_wait([this](const boost::system::error_code&) {
    reading = false;
    if (!stopped) read();
  });
}

void SerialReceiver::Platform::fail(const boost::system::error_code& error) {
  stopped = true;
  onFailure(error);
}

SerialReceiver::SerialReceiver(boost::asio::io_service&, boost::asio::serial_port& port, NativeSerialHandle,
                               ChunkHandler onChunk, FailureHandler onFailure)
    : platform_(new Platform(port, std::move(onChunk), std::move(onFailure))) {}

// The port's close cancels a pending read, and the I/O thread has ended
// before the receiver goes: the read's handler never runs after this.
SerialReceiver::~SerialReceiver() = default;

void SerialReceiver::start(std::size_t readSize) {
  if (platform_->stopped || platform_->reading) return;
  platform_->readSize = std::min(std::max<std::size_t>(readSize, 1), kMaxChunkBytes);
  platform_->read();
}

void SerialReceiver::stop() {
  platform_->stopped = true;
  platform_->pause.cancel();
}
