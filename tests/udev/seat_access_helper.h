#pragma once
// Runs the udev helper (the real binary this build made) on a sysfs path, as
// udev's IMPORT{program} does, and keeps what it printed.

#include <sys/wait.h>

#include <cstdio>
#include <string>

#ifndef KORVANE_SEAT_ACCESS_BINARY
#error "tests/udev/CMakeLists.txt names the helper binary"
#endif

struct HelperRun {
  int status = -1;     // exit status; -1 when it did not exit normally
  std::string output;  // standard output and standard error, in that order
};

inline std::string readAll(FILE* stream) {
  std::string text;
  char buffer[4096];
  std::size_t count;
  while ((count = std::fread(buffer, 1, sizeof buffer, stream)) > 0) text.append(buffer, count);
  return text;
}

// `syspath` must hold no single quote (tests give fixture and sysfs paths).
inline HelperRun runSeatAccessHelper(const std::string& syspath) {
  const std::string errors = "/tmp/korvane-seat-access-errors." + std::to_string(::getpid());
  const std::string command = std::string("'") + KORVANE_SEAT_ACCESS_BINARY + "' '" + syspath + "' 2>" + errors;
  HelperRun run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  run.output = readAll(pipe);
  const int wait = ::pclose(pipe);
  if (WIFEXITED(wait)) run.status = WEXITSTATUS(wait);
  if (FILE* file = std::fopen(errors.c_str(), "r")) {
    run.output += readAll(file);
    std::fclose(file);
  }
  std::remove(errors.c_str());
  return run;
}
