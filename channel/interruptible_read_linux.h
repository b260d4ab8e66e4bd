#pragma once
// Reads of the host's input that wait inside read() itself, with no poll
// before each one: a request costs one system call fewer. A termination
// request still ends such a wait. A watcher thread waits for the request and
// then wakes the reader (interruptible_read_linux.cpp says how).

#include <sys/types.h>

#include <cstddef>

enum class InterruptibleReadResult {
  kRead,        // read(2) returned; `count` and errno are its own
  kTerminated,  // a termination request is in; nothing read is to be used
};

// Starts the watcher, once; later calls do nothing. Returns whether it runs:
// not when termination handling is not installed, or its thread could not
// start.
bool startTerminationWatcher();

// One read(2) of `fd` into `buffer`, unless a termination request is in or
// comes while it waits. Only once startTerminationWatcher() has returned
// true. One reader at a time.
InterruptibleReadResult readUnlessTerminated(int fd, char* buffer, std::size_t size, ssize_t& count);
