#pragma once
// The writing side of an open serial port: whole writes, one at a time, that
// complete on the port's I/O thread.
//
// On Linux the port's descriptor sits in the I/O thread's reactor only while
// a write is under way (serial_writer_linux.cpp). A descriptor registered
// there for good would wake the I/O thread at every byte that arrives, only
// for it to find nothing to do: the receiver's own thread reads the line.
// So the port object belongs to a service that no thread runs
// (serialPortService), and the writer hands the descriptor to the I/O
// thread's service for each run of writes. On Windows the port's own
// overlapped writes run on the I/O thread's service (serial_writer_win.cpp).

#include <cstddef>
#include <functional>
#include <memory>

#include <boost/asio/io_service.hpp>
#include <boost/asio/serial_port.hpp>
#include <boost/system/error_code.hpp>

// The service the port object itself is to belong to: on Linux one that no
// thread runs, shared by every port (its reactor costs descriptors of its
// own); on Windows the I/O thread's.
boost::asio::io_service& serialPortService(boost::asio::io_service& ioThreadService);

class SerialWriter {
 public:
  // The outcome of one write: the error (none when all was written) and the
  // bytes written.
  using Handler = std::function<void(const boost::system::error_code& error, std::size_t written)>;

  // `port` must outlive the writer and be opened before the first write.
  SerialWriter(boost::asio::io_service& ioThreadService, boost::asio::serial_port& port);
  ~SerialWriter();
  SerialWriter(const SerialWriter&) = delete;
  SerialWriter& operator=(const SerialWriter&) = delete;

  // Writes all `size` bytes, which stay valid until `handler` runs on the I/O
  // thread. One write at a time. I/O thread.
  void write(const unsigned char* bytes, std::size_t size, Handler handler);
  // A write under way ends as boost::asio::error::operation_aborted, part of
  // it perhaps written. I/O thread.
  void cancel();
  // Lets go of the port's descriptor before the port closes; a write under
  // way ends as cancel() says. I/O thread, or any thread once it has ended.
  void release();

  struct Platform;

 private:
  std::unique_ptr<Platform> platform_;
};
