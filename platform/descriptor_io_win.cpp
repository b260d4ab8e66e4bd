#include "platform/descriptor_io.h"

#include <io.h>

#include <algorithm>
#include <climits>

namespace {
// _read and _write count in an int.
unsigned int oneCall(std::size_t size) { return static_cast<unsigned int>(std::min<std::size_t>(size, INT_MAX)); }
}  // namespace

ssize_t readDescriptor(int fd, void* buffer, std::size_t size) { return _read(fd, buffer, oneCall(size)); }

ssize_t writeDescriptor(int fd, const void* data, std::size_t size) { return _write(fd, data, oneCall(size)); }
