#pragma once
// A pseudo-terminal that Wine's programs reach as a COM port: Wine opens COMn
// through the link WINEPREFIX/dosdevices/comn, which points here at a
// pseudo-terminal of the test's own (never at a real device of this machine)
// and is removed again.

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "serial/pseudo_terminal.h"

inline std::string winePrefix() {
  const char* prefix = std::getenv("WINEPREFIX");
  return prefix != nullptr && *prefix != '\0' ? prefix : KORVANE_DEFAULT_WINEPREFIX;
}

// COM<100 + the pseudo-terminal's number>, a number no real port of this
// machine gets.
class WineComPort {
 public:
  WineComPort() {
    const std::string& slave = line.slavePath();
    number = 100 + std::stoi(slave.substr(slave.find_last_of('/') + 1));
    link = winePrefix() + "/dosdevices/com" + std::to_string(number);
    // Held so that the number stays ours after a hang-up closes the master:
    // tests that run beside this one link the same name to the same number.
    keepNumber = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ::unlink(link.c_str());
    if (::symlink(slave.c_str(), link.c_str()) != 0) ADD_FAILURE() << "cannot link " << link;
  }
  ~WineComPort() {
    ::unlink(link.c_str());
    if (keepNumber >= 0) ::close(keepNumber);
  }
  WineComPort(const WineComPort&) = delete;
  WineComPort& operator=(const WineComPort&) = delete;

  std::string name() const { return "COM" + std::to_string(number); }

  PseudoTerminal line;
  int number = 0;
  std::string link;

 private:
  int keepNumber = -1;
};
