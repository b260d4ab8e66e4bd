#pragma once
// Real pseudo-terminals for the serial tests: the slave stands in for the
// serial port (the host opens it by its path), the test holds the master and
// plays the device at the other end of the line.

#include <sys/types.h>

#include <cstdint>
#include <string>

class PseudoTerminal {
 public:
  PseudoTerminal();  // throws std::runtime_error when no pseudo-terminal can be had
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  const std::string& slavePath() const { return slavePath_; }
  int master() const { return master_; }

  void write(const std::string& bytes);
  // Reads exactly `count` bytes from the master; fewer when `timeoutMs`
  // passes without progress or the line hangs up.
  std::string read(std::size_t count, int timeoutMs = 5000);
  // Whatever arrives within `timeoutMs` (for checking that nothing does).
  std::string readAvailable(int timeoutMs);
  // Closes the master: the slave side sees a hangup.
  void hangUp();

 private:
  int master_ = -1;
  std::string slavePath_;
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
};
LineSettings readLineSettings(const std::string& ttyPath);

// Descriptors of process `pid` open on `path` (through /proc/PID/fd).
int countOpenDescriptors(pid_t pid, const std::string& path);
