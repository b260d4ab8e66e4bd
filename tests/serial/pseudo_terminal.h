#pragma once
// Real pseudo-terminals for the serial tests: the slave stands in for the
// serial port (the host opens it by its path), the test holds the master and
// plays the device at the other end of the line.

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "support/wait_limits.h"

// Raw byte I/O on any descriptor (a pseudo-terminal master, a lab peer port).
void writeBytes(int fd, const std::string& bytes);
// Exactly `count` bytes; fewer when `timeoutMs` passes without progress or
// the other end goes away.
std::string readBytes(int fd, std::size_t count, int timeoutMs);
// Whatever arrives until `timeoutMs` passes with nothing more.
std::string readAvailableBytes(int fd, int timeoutMs);

class PseudoTerminal {
 public:
  PseudoTerminal();  // throws std::runtime_error when no pseudo-terminal can be had
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  const std::string& slavePath() const { return slavePath_; }
  int master() const { return master_; }

  void write(const std::string& bytes) { writeBytes(master_, bytes); }
  std::string read(std::size_t count, int timeoutMs = kReplyWaitMs) { return readBytes(master_, count, timeoutMs); }
  std::string readAvailable(int timeoutMs) { return readAvailableBytes(master_, timeoutMs); }
  // Writes `byte` until the kernel takes no more without blocking; the count.
  std::size_t fill(char byte);
  // Closes the master: the slave side sees a hangup.
  void hangUp();

 private:
  int master_ = -1;
  std::string slavePath_;
};

// A child process that makes a pseudo-terminal slave its controlling
// terminal (setsid, then TIOCSCTTY), as the shell in a terminal window does,
// and keeps it until released.
class ControllingTerminalHolder {
 public:
  explicit ControllingTerminalHolder(const std::string& ttyPath);
  ~ControllingTerminalHolder() { release(); }
  ControllingTerminalHolder(const ControllingTerminalHolder&) = delete;
  ControllingTerminalHolder& operator=(const ControllingTerminalHolder&) = delete;

  bool holds() const { return holds_; }
  // Ends the child and waits for it: the terminal is nobody's again.
  void release();

 private:
  pid_t pid_ = -1;
  int releasePipe_ = -1;
  bool holds_ = false;
};

// The line settings of the slave as the kernel holds them (termios2, so rates
// without a B… constant read back as numbers).
struct LineSettings {
  std::uint32_t outputBitRate = 0;
  std::uint32_t inputBitRate = 0;
  bool twoStopBits = false;       // CSTOPB
  bool softwareFlow = false;      // IXON and IXOFF
  bool hardwareFlow = false;      // CRTSCTS
  unsigned dataBits = 0;
  bool parity = false;            // PARENB
  bool oddParity = false;         // PARODD
};
LineSettings readLineSettings(const std::string& ttyPath);
// Every field of the slave's settings as the kernel holds them, as bytes to
// compare: equal when nothing at all was changed.
std::string lineSettingsBytes(const std::string& ttyPath);
std::string lineSettingsBytes(int ttyFd);

// Descriptors of process `pid` open on `path` (through /proc/PID/fd), also
// once the node is gone (a pseudo-terminal whose master was closed).
int countOpenDescriptors(pid_t pid, const std::string& path);

// What one open port of the host holds of its line: a descriptor to write
// and set it up, and one its receiver waits on in blocking reads.
constexpr int kDescriptorsPerOpenPort = 2;
