#include "platform/descriptor_io.h"

#include <unistd.h>

ssize_t readDescriptor(int fd, void* buffer, std::size_t size) { return ::read(fd, buffer, size); }

ssize_t writeDescriptor(int fd, const void* data, std::size_t size) { return ::write(fd, data, size); }
