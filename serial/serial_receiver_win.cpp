// On Windows the port's own overlapped reads wait on its I/O thread, so the
// receiver is the chain of those reads; there is no second handle and no
// thread. A completed read has already taken what was waiting, so there is no
// reading on for a busy line either.

#include "serial/serial_receiver.h"

#include <algorithm>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>

struct SerialReceiver::Platform {
  Platform(boost::asio::serial_port& openPort, ChunkHandler chunkHandler, FailureHandler failureHandler)
      : port(openPort), onChunk(std::move(chunkHandler)), onFailure(std::move(failureHandler)) {}

  void read();
  void handleRead(const boost::system::error_code& error, std::size_t count);

  boost::asio::serial_port& port;
  const ChunkHandler onChunk;
  const FailureHandler onFailure;
  unsigned char buffer[kMaxChunkBytes];
  // I/O thread only.
  std::size_t readSize = 0;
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
  // Only the port's close cancels a read; a later start reads again.
  if (error == boost::asio::error::operation_aborted) return;
  if (error) {
    stopped = true;
    onFailure(error);
    return;
  }
  // A read can complete with nothing (Wine does so while a write waits on the
  // port): there is nothing to hand on, only a read to start again. Otherwise
  // the buffer is free again only now, and chunks keep the order of the bytes.
  if (count == 0 || onChunk(buffer, count)) read();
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

void SerialReceiver::stop() { platform_->stopped = true; }
