#include "serial/custom_bit_rate_linux.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>

int setCustomBitRate(int fd, std::uint32_t bitsPerSecond) {
  termios2 settings{};
  if (::ioctl(fd, TCGETS2, &settings) != 0) return errno;
  // BOTHER in both speed fields of c_cflag makes the driver read c_ospeed and
  // c_ispeed; a driver that cannot do the rate picks its nearest or refuses.
  settings.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
  settings.c_cflag |= static_cast<tcflag_t>(BOTHER | (BOTHER << IBSHIFT));
  settings.c_ispeed = bitsPerSecond;
  settings.c_ospeed = bitsPerSecond;
  if (::ioctl(fd, TCSETS2, &settings) != 0) return errno;
  return 0;
}
