#pragma once
// The receiving side of an open serial port: reads the line and hands on what
// arrives, chunk by chunk and in order, until reading fails or the port's
// owner stops it.
//
// Where the reads wait is the platform's. On Linux a thread of the receiver's
// own waits inside read(2) on a second, blocking description of the line that
// openSerialDevice made (serial_receiver_linux.cpp): bytes that arrive on a
// quiet line cost one wake-up and one system call, where a reactor would wait
// and then read. On Windows the port's overlapped reads wait on its I/O thread
// (serial_receiver_win.cpp).

#include <cstddef>
#include <functional>
#include <memory>

#include <boost/asio/io_service.hpp>
#include <boost/asio/serial_port.hpp>
#include <boost/system/error_code.hpp>

#include "serial/serial_device_open.h"

class SerialReceiver {
 public:
  // A read that brings at least kBusyReadBytes finds the line busy: what else
  // waits is read at once into the same chunk, up to kMaxChunkBytes. (Larger
  // chunks cost more than they save: their events no longer fit the room a
  // pipe to the browser usually has, and are written piece by piece.)
  static constexpr std::size_t kBusyReadBytes = 1024;
  static constexpr std::size_t kMaxChunkBytes = 16 * 1024;

  // One chunk; the bytes stay valid only during the call. Runs on the thread
  // that read them. Answers whether to go on reading: false when the chunk
  // could not be handed on, and the port is being dealt with.
  using ChunkHandler = std::function<bool(const unsigned char* bytes, std::size_t count)>;
  // Reading failed or the line ended, with the error as Boost.Asio names it
  // (the end of the line is boost::asio::error::eof). Runs on the port's I/O
  // thread, once, after the last chunk; no chunk follows.
  using FailureHandler = std::function<void(const boost::system::error_code& error)>;

  // `ioThreadService` is the service the port's I/O thread runs, `port` the
  // opened port, `receiveHandle` SerialDeviceOpening::receiveHandle (none on
  // Windows), which the receiver owns once it is made; the caller still does
  // when this throws (std::system_error: the platform's thread cannot start).
  SerialReceiver(boost::asio::io_service& ioThreadService, boost::asio::serial_port& port,
                 NativeSerialHandle receiveHandle, ChunkHandler onChunk, FailureHandler onFailure);
  // Stops, and waits until no read of the receiver's is in progress.
  ~SerialReceiver();
  SerialReceiver(const SerialReceiver&) = delete;
  SerialReceiver& operator=(const SerialReceiver&) = delete;

  // Starts reading, with reads of at most `readSize` bytes; does nothing
  // while reading, and after stop(). I/O thread.
  void start(std::size_t readSize);
  // No chunk is handed on after this returns (one being handed on is let
  // finish) and no failure is reported. I/O thread; harmless when called
  // again.
  void stop();

  struct Platform;

 private:
  std::unique_ptr<Platform> platform_;
};
