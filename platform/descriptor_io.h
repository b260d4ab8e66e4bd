#pragma once
// read() and write() on a file descriptor with one signature on every
// platform: the C libraries differ in their size types (Windows' _read and
// _write take an unsigned int count and return int). A count larger than one
// call can move is cut, so callers loop as they would for any short transfer.
// Failures return -1 with errno set.

#include <cstddef>
#include <sys/types.h>

ssize_t readDescriptor(int fd, void* buffer, std::size_t size);
ssize_t writeDescriptor(int fd, const void* data, std::size_t size);
