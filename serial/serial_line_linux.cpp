#include "serial/serial_line.h"

#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include <boost/system/system_error.hpp>

#include "serial/custom_bit_rate_linux.h"

namespace {

[[noreturn]] void throwSetOptionError() {
  throw boost::system::system_error(boost::system::error_code(errno, boost::system::system_category()),
                                    "set_option");
}

// Puts the line into raw mode: no echo, no line editing, no signal characters,
// no translation of carriage returns or line feeds either way, 8 data bits, the
// receiver on and the modem lines ignored, so that bytes pass unchanged.
// (serial_port::open does this itself; a port given a descriptor with assign
// does not.)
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
  // A read returns as soon as anything has arrived, with what has: the
  // receiver's blocking reads, and what it reads on by TIOCINQ, rely on it.
  line.c_cc[VMIN] = 1;
  line.c_cc[VTIME] = 0;
  if (::tcsetattr(fd, TCSANOW, &line) != 0) throwSetOptionError();
}

// A setting for serial_port::set_option. Boost.Asio refuses one and a half
// stop bits on POSIX systems; a termios line can only say "one" or "two", so
// one and a half is applied as two (an 8250 UART then sends one and a half
// stop bits with 5 data bits, and two otherwise).
class StopBitsSetting {
 public:
  explicit StopBitsSetting(boost::asio::serial_port_base::stop_bits::type value) : value_(value) {}
  BOOST_ASIO_SYNC_OP_VOID store(termios& storage, boost::system::error_code& ec) const;

 private:
  boost::asio::serial_port_base::stop_bits::type value_;
};

BOOST_ASIO_SYNC_OP_VOID StopBitsSetting::store(termios& storage, boost::system::error_code& ec) const {
  if (value_ == boost::asio::serial_port_base::stop_bits::one) {
    storage.c_cflag &= ~static_cast<tcflag_t>(CSTOPB);
  } else {
    storage.c_cflag |= CSTOPB;
  }
  ec = boost::system::error_code();
  BOOST_ASIO_SYNC_OP_VOID_RETURN(ec);
}

// Sets the bit rate in both directions. Rates with a standard constant go
// through Boost.Asio's baud_rate; any other rate is handed to the driver as
// written, and the driver judges it.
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

// A driver may answer a data format it cannot do by keeping its own without
// failing the call (a pseudo-terminal stays at 8 data bits without parity as
// soon as the same call changes anything else, and a USB adapter may fall back
// to 8 data bits). Bytes framed otherwise than the page asked are wrong bytes,
// so such a setting counts as refused.
template <typename Option>
void expectTaken(boost::asio::serial_port& port, const Option& wanted, const char* what) {
  Option got;
  port.get_option(got);
  if (got.value() != wanted.value()) {
    throw boost::system::system_error(boost::asio::error::operation_not_supported,
                                      std::string("set_option: the driver did not take the ") + what);
  }
}

}  // namespace

void applyLineSettings(boost::asio::serial_port& port, const SerialOptions& options) {
  using boost::asio::serial_port_base;
  const serial_port_base::parity parity(static_cast<serial_port_base::parity::type>(options.parityBit));
  const serial_port_base::character_size characterSize(options.dataBits);
  const serial_port_base::flow_control flowControl(
      static_cast<serial_port_base::flow_control::type>(options.ctsFlowControl));
  const StopBitsSetting stopBits(static_cast<serial_port_base::stop_bits::type>(options.stopBits));

  makeLineRaw(port);
  setBitRate(port, options.bitRate);
  port.set_option(parity);
  expectTaken(port, parity, "parity");
  port.set_option(characterSize);
  expectTaken(port, characterSize, "data bits");
  port.set_option(flowControl);
  port.set_option(stopBits);
}

// The flag lives on the tty, not on our descriptor: a pseudo-terminal keeps it
// after its last user closes, and only root could open it again.
void releaseExclusive(boost::asio::serial_port& port) { ::ioctl(port.native_handle(), TIOCNXCL); }

boost::system::error_code probeLine(boost::asio::serial_port& port) {
  termios line{};
  if (::tcgetattr(port.native_handle(), &line) == 0) return boost::system::error_code();
  return boost::system::error_code(errno, boost::system::system_category());
}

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
