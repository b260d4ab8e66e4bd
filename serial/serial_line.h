#pragma once
// What the port object needs of the platform's serial driver beyond Boost.Asio's
// portable options: a raw line, stop bits as the caller means them, bit rates
// that are no standard constant, releasing exclusive use of the port, and a
// bounded drain at close.
// Each function works on one open port and may run on any one thread at a time.

#include <cstddef>
#include <cstdint>

#include <boost/asio/serial_port.hpp>

// Puts the line into raw mode: no echo, no line editing, no signal characters,
// no translation of carriage returns or line feeds either way, 8 data bits, the
// receiver on and the modem lines ignored, so that bytes pass unchanged.
// (serial_port::open does this itself; a port given a handle with assign does
// not.) A refusal throws boost::system::system_error ("set_option: ...").
void makeLineRaw(boost::asio::serial_port& port);

// The record Asio's serial options are stored in: the termios structure on
// POSIX systems, the DCB on Windows.
#if defined(BOOST_ASIO_WINDOWS) || defined(__CYGWIN__)
using SerialLineRecord = DCB;
#else
using SerialLineRecord = termios;
#endif

// A setting for serial_port::set_option. Boost.Asio refuses one and a half
// stop bits on POSIX systems; a termios line can only say "one" or "two", so
// one and a half is applied as two (an 8250 UART then sends one and a half
// stop bits with 5 data bits, and two otherwise). A Windows line record holds
// one and a half as it is, and the driver judges it.
class StopBitsSetting {
 public:
  explicit StopBitsSetting(boost::asio::serial_port_base::stop_bits::type value) : value_(value) {}
  BOOST_ASIO_SYNC_OP_VOID store(SerialLineRecord& storage, boost::system::error_code& ec) const;

 private:
  boost::asio::serial_port_base::stop_bits::type value_;
};

// Sets the bit rate in both directions. Rates with a standard constant go
// through Boost.Asio's baud_rate; any other rate is handed to the driver as
// written, and the driver judges it. A refusal throws
// boost::system::system_error ("set_option: ...").
void setBitRate(boost::asio::serial_port& port, std::uint32_t bitsPerSecond);

// Gives up the exclusive use that openSerialDevice took, so that the port
// opens for other programs again once it is closed.
void releaseExclusive(boost::asio::serial_port& port);

// Waits at most `maxWaitMs` milliseconds for the bytes already handed to the
// driver to leave the line, then discards what is left, so that closing never
// waits for a peer that holds the line stopped. Returns the bytes discarded.
std::size_t drainOutput(boost::asio::serial_port& port, int maxWaitMs);

// Reads, without waiting, what else the line holds now, into `buffer` (at
// most `size` bytes); returns the count, 0 when nothing waits. A failure or
// the end of the line is not reported here: the next asynchronous read meets
// it. (On Windows a completed read has already taken what was waiting: 0.)
std::size_t readWaiting(boost::asio::serial_port& port, unsigned char* buffer, std::size_t size);
