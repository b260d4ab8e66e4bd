// On Windows the port's own overlapped writes complete on the I/O thread's
// service, which the port belongs to; nothing is handed over or let go.

#include "serial/serial_writer.h"

#include <boost/asio/write.hpp>

struct SerialWriter::Platform {
  explicit Platform(boost::asio::serial_port& openPort) : port(openPort) {}
  boost::asio::serial_port& port;
};

boost::asio::io_service& serialPortService(boost::asio::io_service& ioThreadService) { return ioThreadService; }

SerialWriter::SerialWriter(boost::asio::io_service&, boost::asio::serial_port& port) : platform_(new Platform(port)) {}

SerialWriter::~SerialWriter() = default;

void SerialWriter::write(const unsigned char* bytes, std::size_t size, Handler handler) {
  boost::asio::async_write(platform_->port, boost::asio::buffer(bytes, size),
                           [handler](const boost::system::error_code& error, std::size_t written) {
                             handler(error, written);
                           });
}

void SerialWriter::cancel() {
  boost::system::error_code ignored;
  platform_->port.cancel(ignored);
}

void SerialWriter::release() {}
