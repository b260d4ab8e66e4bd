// The port's descriptor goes into the I/O thread's reactor, through a stream
// descriptor of that service, when a write begins and leaves it when a write
// ends without another one started by its handler: a run of queued writes
// registers it once. (Releasing only deregisters; the port keeps the
// descriptor open.)

#include "serial/serial_writer.h"

#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/write.hpp>

struct SerialWriter::Platform {
  Platform(boost::asio::io_service& ioThreadService, boost::asio::serial_port& openPort)
      : descriptor(ioThreadService), port(openPort) {}

  void releaseDescriptor() {
    if (descriptor.is_open()) descriptor.release();
  }

  boost::asio::posix::stream_descriptor descriptor;
  boost::asio::serial_port& port;
  bool writing = false;  // I/O thread only
};

boost::asio::io_service& serialPortService(boost::asio::io_service&) {
  // Never destroyed: a port that outlives static destruction must still find
  // its service.
  static boost::asio::io_service* const idle = new boost::asio::io_service;
  return *idle;
}

SerialWriter::SerialWriter(boost::asio::io_service& ioThreadService, boost::asio::serial_port& port)
    : platform_(new Platform(ioThreadService, port)) {}

SerialWriter::~SerialWriter() { platform_->releaseDescriptor(); }

void SerialWriter::write(const unsigned char* bytes, std::size_t size, Handler handler) {
  Platform& writer = *platform_;
  if (!writer.descriptor.is_open()) {
    boost::system::error_code error;
    writer.descriptor.assign(writer.port.native_handle(), error);
    if (error) {
      boost::asio::post(writer.descriptor.get_executor(), [handler, error] { handler(error, 0); });
      return;
    }
  }
  writer.writing = true;
  boost::asio::async_write(writer.descriptor, boost::asio::buffer(bytes, size),
                           [&writer, handler](const boost::system::error_code& error, std::size_t written) {
                             writer.writing = false;
                             handler(error, written);
                             if (!writer.writing) writer.releaseDescriptor();
                           });
}

void SerialWriter::cancel() {
  boost::system::error_code ignored;
  if (platform_->descriptor.is_open()) platform_->descriptor.cancel(ignored);
}

void SerialWriter::release() { platform_->releaseDescriptor(); }
