#pragma once
// One opened serial port with an I/O thread of its own. Bytes that arrive are
// handed to onRecv as base64 text, one chunk per completed read; base64 text
// given to send is decoded and written whole, in order; a failing read or write
// closes the port (the Failed state) and is reported to onError.
//
// Threads: every public operation runs on the main thread. The I/O thread
// runs the service's steps (reads, writes, the close step) and so calls both
// notifications. After close() returns, nothing of the object runs elsewhere.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_service.hpp>
#include <boost/asio/serial_port.hpp>

#include "serial/serial_options.h"

class KorvaneSerialDeviceCore {
 public:
  static constexpr std::size_t kReadBufferSize = 8192;     // bytes per read, at most
  static constexpr std::size_t kMaxQueuedWrites = 1024;   // the one being written included

  KorvaneSerialDeviceCore();
  // Closes as close() does. A derived class must call close() in its own
  // destructor, before its notification targets go.
  virtual ~KorvaneSerialDeviceCore();
  KorvaneSerialDeviceCore(const KorvaneSerialDeviceCore&) = delete;
  KorvaneSerialDeviceCore& operator=(const KorvaneSerialDeviceCore&) = delete;

  // Opens the port by its device path, holds it exclusively and starts the I/O
  // thread. A path that names no terminal device is refused unopened. Line settings are left as the driver has them. On failure calls
  // onError (on the calling thread) with the reason and answers false.
  bool open(std::string name);

  // Applies all six settings, checking every value before the first is
  // applied. False when the port is not open. A value outside its accepted set
  // throws std::out_of_range ("invalid parity value", "invalid character_size
  // value", "invalid flow_control value", "invalid stop_bits value", checked in
  // that order); a setting the driver refuses throws boost::system::system_error
  // and leaves the earlier ones applied.
  bool applyOptions(const SerialOptions& options);

  // Starts the receive loop; does nothing while a read is pending. On a port
  // that has failed, the read fails at once and is reported.
  void recvStart();

  // Decodes base64 `text` and queues the bytes for writing. Text that decodes
  // to no bytes is ignored. The outcome shows only through onError.
  void send(const std::string& text);

  // Closes the port, ends the I/O thread and releases the port's entry in the
  // device lock table. No notification. Harmless when already closed.
  void close();

  // Whether the port is open: false before open, after close and once a read
  // or write has failed.
  bool isOpen() const { return portOpen.load(); }

  const std::string& name() const { return portName; }

 protected:
  // I/O thread only (and onError from a failed open, on the caller's thread).
  virtual void onError(const std::string& text) = 0;
  virtual void onRecv(const std::string& text) = 0;

 private:
  typedef std::vector<unsigned char> Bytes;

  void runService();
  void startRead();
  void handleRead(const boost::system::error_code& error, std::size_t count);
  void queueWrite(Bytes& bytes);
  void startWrite();
  void handleWrite(const boost::system::error_code& error);
  void handleClose(const boost::system::error_code& error);
  void closeStep();
  void closePort(bool drain);

  // Declared before the service so that it outlives it: the bytes of writes
  // cancelled by a close, which the system may still read until the service
  // has collected their transfers.
  std::deque<Bytes> cancelledWrites;
  boost::asio::io_service ioService;
  boost::asio::io_service::work work;
  boost::asio::serial_port port;
  std::string portName;
  std::uint32_t readSize = 512;
  unsigned char readBuffer[kReadBufferSize];
  std::deque<Bytes> writeQueue;  // I/O thread only
  std::thread ioThread;

  std::atomic<bool> portOpen{false};  // read by isOpen on the main thread
  bool readPending = false;            // I/O thread only
};
