#include "serial/serial_line.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include <boost/system/system_error.hpp>

#include "serial/custom_bit_rate_linux.h"

namespace {

[[noreturn]] void throwSetOptionError() {
  throw boost::system::system_error(boost::system::error_code(errno, boost::system::system_category()),
                                    "set_option");
}

}  // namespace

void makeLineRaw(boost::asio::serial_port& port) {
  const int fd = port.native_handle();
  termios line{};
  if (::tcgetattr(fd, &line) != 0) throwSetOptionError();
  line.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  line.c_iflag |= IGNPAR;
  line.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  line.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  line.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  line.c_cflag |= CS8 | CREAD | CLOCAL;
  // Reads return whatever has arrived; the descriptor is non-blocking anyway.
  line.c_cc[VMIN] = 1;
  line.c_cc[VTIME] = 0;
  if (::tcsetattr(fd, TCSANOW, &line) != 0) throwSetOptionError();
}

BOOST_ASIO_SYNC_OP_VOID StopBitsSetting::store(termios& storage,
                                               boost::system::error_code& ec) const {
  if (value_ == boost::asio::serial_port_base::stop_bits::one) {
    storage.c_cflag &= ~static_cast<tcflag_t>(CSTOPB);
  } else {
    storage.c_cflag |= CSTOPB;
  }
  ec = boost::system::error_code();
  BOOST_ASIO_SYNC_OP_VOID_RETURN(ec);
}

void setBitRate(boost::asio::serial_port& port, std::uint32_t bitsPerSecond) {
  const boost::asio::serial_port_base::baud_rate standardRate(bitsPerSecond);
  // Boost.Asio knows only the B… constants and refuses the rest before the
  // driver sees them; try its table on a scratch copy first.
  termios scratch{};
  boost::system::error_code ec;
  standardRate.store(scratch, ec);
  if (!ec) {
    port.set_option(standardRate);
    return;
  }
  const int error = setCustomBitRate(port.native_handle(), bitsPerSecond);
  if (error != 0) {
    throw boost::system::system_error(boost::system::error_code(error, boost::system::system_category()),
                                      "set_option");
  }
}

// The flag lives on the tty, not on our descriptor: a pseudo-terminal keeps it
// after its last user closes, and only root could open it again.
void releaseExclusive(boost::asio::serial_port& port) { ::ioctl(port.native_handle(), TIOCNXCL); }

std::size_t drainOutput(boost::asio::serial_port& port, int maxWaitMs) {
  const int fd = port.native_handle();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxWaitMs);
  int pending = 0;
  while (::ioctl(fd, TIOCOUTQ, &pending) == 0 && pending > 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The last close of a UART waits up to 30 s (closing_wait) for unsent bytes.
  if (pending > 0) ::tcflush(fd, TCOFLUSH);
  return pending > 0 ? static_cast<std::size_t>(pending) : 0;
}

// openSerialDevice opens the port non-blocking, and Asio keeps it so: a read
// takes what is there or fails with EAGAIN. A pseudo-terminal hands over at
// most 4095 bytes per read, however much waits, hence the loop.
std::size_t readWaiting(boost::asio::serial_port& port, unsigned char* buffer, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t count = ::read(port.native_handle(), buffer + got, size - got);
    if (count > 0) {
      got += static_cast<std::size_t>(count);
    } else if (count < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  return got;
}
