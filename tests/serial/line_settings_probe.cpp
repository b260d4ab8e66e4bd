// Reads a tty's settings with termios2. Kept apart: <asm/termbits.h> and
// <termios.h> cannot share a translation unit.
#include <asm/termbits.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include "pseudo_terminal.h"

LineSettings readLineSettings(const std::string& ttyPath) {
  // Root may open a tty that another process holds exclusively.
  const int fd = ::open(ttyPath.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + ttyPath);
  termios2 settings{};
  const int result = ::ioctl(fd, TCGETS2, &settings);
  ::close(fd);
  if (result != 0) throw std::runtime_error("TCGETS2 failed on " + ttyPath);

  LineSettings line;
  line.outputBitRate = settings.c_ospeed;
  line.inputBitRate = settings.c_ispeed;
  line.twoStopBits = (settings.c_cflag & CSTOPB) != 0;
  line.softwareFlow = (settings.c_iflag & IXON) != 0 && (settings.c_iflag & IXOFF) != 0;
  line.hardwareFlow = (settings.c_cflag & CRTSCTS) != 0;
  switch (settings.c_cflag & CSIZE) {
    case CS5: line.dataBits = 5; break;
    case CS6: line.dataBits = 6; break;
    case CS7: line.dataBits = 7; break;
    default: line.dataBits = 8; break;
  }
  line.parity = (settings.c_cflag & PARENB) != 0;
  line.oddParity = (settings.c_cflag & PARODD) != 0;
  return line;
}

std::string lineSettingsBytes(int ttyFd) {
  termios2 settings{};
  if (::ioctl(ttyFd, TCGETS2, &settings) != 0) throw std::runtime_error("TCGETS2 failed");
  return std::string(reinterpret_cast<const char*>(&settings), sizeof settings);
}

std::string lineSettingsBytes(const std::string& ttyPath) {
  const int fd = ::open(ttyPath.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + ttyPath);
  try {
    std::string bytes = lineSettingsBytes(fd);
    ::close(fd);
    return bytes;
  } catch (...) {
    ::close(fd);
    throw;
  }
}
