#pragma once
// Bit rates without a B… constant, through the kernel's termios2 interface
// (BOTHER). Kept apart because <asm/termbits.h> cannot share a translation
// unit with <termios.h>.

#include <cstdint>

// Sets input and output rate of the tty `fd`; 0 on success, else the errno.
int setCustomBitRate(int fd, std::uint32_t bitsPerSecond);
