// The modem lines through the termios modem ioctls. The tty layer hands each
// one to the driver: the 8250 writes its modem control register, a USB
// adapter sends a control request. A pseudo-terminal has no modem lines at
// all (ENOTTY); it takes a break and does nothing with it.

#include "serial/modem_lines.h"

#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>

namespace {

std::string modemLineError(const char* what, int error) {
  if (error == ENOTTY) {
    return std::string(what) + ": the driver has no modem control lines (" + std::strerror(error) + ")";
  }
  return std::string(what) + ": " + std::strerror(error);
}

// Both lines in one ioctl where they go the same way; otherwise one
// TIOCMSET, so that the driver changes both at once: a board whose reset and
// boot pins hang on DTR and RTS must not see a moment with both asserted or
// both released that the page did not ask for.
std::string setDtrAndRts(int fd, const ControlSignals& signals) {
  int raise = 0;
  int drop = 0;
  if (signals.dataTerminalReady) (*signals.dataTerminalReady ? raise : drop) |= TIOCM_DTR;
  if (signals.requestToSend) (*signals.requestToSend ? raise : drop) |= TIOCM_RTS;
  if (raise == 0 && drop == 0) return std::string();
  if (drop == 0) {
    return ::ioctl(fd, TIOCMBIS, &raise) == 0 ? std::string() : modemLineError("set DTR/RTS", errno);
  }
  if (raise == 0) {
    return ::ioctl(fd, TIOCMBIC, &drop) == 0 ? std::string() : modemLineError("clear DTR/RTS", errno);
  }
  // The other bits (loopback, OUT1, OUT2) go back as they were read.
  int lines = 0;
  if (::ioctl(fd, TIOCMGET, &lines) != 0) return modemLineError("read DTR/RTS", errno);
  lines = (lines | raise) & ~drop;
  return ::ioctl(fd, TIOCMSET, &lines) == 0 ? std::string() : modemLineError("set DTR/RTS", errno);
}

}  // namespace

std::string setControlSignals(boost::asio::serial_port& port, const ControlSignals& signals) {
  const int fd = port.native_handle();
  const std::string failure = setDtrAndRts(fd, signals);
  if (!failure.empty()) return failure;
  if (signals.breakCondition) {
    if (::ioctl(fd, *signals.breakCondition ? TIOCSBRK : TIOCCBRK) != 0) {
      return std::string(*signals.breakCondition ? "set break" : "clear break") + ": " + std::strerror(errno);
    }
  }
  return std::string();
}

std::string readModemStatus(boost::asio::serial_port& port, ModemStatus& status) {
  int lines = 0;
  if (::ioctl(port.native_handle(), TIOCMGET, &lines) != 0) return modemLineError("read modem status", errno);
  status.clearToSend = (lines & TIOCM_CTS) != 0;
  status.dataSetReady = (lines & TIOCM_DSR) != 0;
  status.dataCarrierDetect = (lines & TIOCM_CAR) != 0;
  status.ringIndicator = (lines & TIOCM_RNG) != 0;
  return std::string();
}
