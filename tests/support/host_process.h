#pragma once
// Runs the real KorvaneDeviceHost binary over pipes, as a browser does: the
// test writes frames to its standard input, reads frames from its standard
// output, and collects its log (standard error) on a thread of its own so the
// host never blocks on a full log pipe.

#include <sys/types.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include "support/wait_limits.h"

// The 4-byte native-order length followed by the text.
std::string frameBytes(const std::string& text);

// How the host's ends of its standard input and output pipes are handed over.
// A browser may hand over non-blocking pipes: the host must then wait for
// them, never take "try again" for a broken stream.
enum class HostPipes { kBlocking, kNonBlocking };

class HostProcess {
 public:
  // Starts the binary with `args`: `binary` when given, else the one
  // KORVANE_HOST_BINARY names in the environment, else the one built here.
  // With KORVANE_HOST_EMULATOR set, that program runs it (Wine for the .exe).
  explicit HostProcess(const std::vector<std::string>& args = {}, const std::string& binary = "",
                       HostPipes pipes = HostPipes::kBlocking);
  ~HostProcess();
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  void sendRaw(const std::string& bytes);
  // Bytes sent that the host has not read from its standard input yet.
  std::size_t unreadInput() const;
  void send(const std::string& jsonText) { sendRaw(frameBytes(jsonText)); }
  void closeInput();
  // Closes the test's end of the host's standard output, as a browser that
  // stops reading would.
  void closeOutput();

  // One frame's text from standard output; false on timeout or end of output.
  bool readFrame(std::string& text, int timeoutMs = kReplyWaitMs);
  // Sends a request and returns the next frame (fails the test on timeout).
  std::string request(const std::string& jsonText, int timeoutMs = kReplyWaitMs);
  // Everything left on standard output until it closes or the timeout passes.
  std::string readAllOutput(int timeoutMs = kReplyWaitMs);
  // Waits until the host has written something to standard output that the
  // test has not read yet, without reading it; false on timeout.
  bool waitForOutput(int timeoutMs = kReplyWaitMs);
  // The test's end of the host's standard output, for tests that read it at
  // a pace of their own (readFrame and readAllOutput do not see those bytes).
  int outputDescriptor() const { return stdoutFd_; }

  // Closes input if still open, waits for exit; the exit status, or -1 when
  // the process did not exit within the timeout (it is then killed), or
  // 128 + signal number when a signal ended it.
  int waitExit(int timeoutMs = kReplyWaitMs);

  // The log so far, and the log split into lines. Lines end in a line feed
  // alone, also those of a Windows program (written with CR LF).
  std::string log();
  std::vector<std::string> logLines();
  // Waits until the log holds `text`; false on timeout.
  bool waitForLog(const std::string& text, int timeoutMs = kReplyWaitMs);

  pid_t pid() const { return pid_; }

 private:
  void collectLog();

  pid_t pid_ = -1;
  int stdinFd_ = -1;
  int stdoutFd_ = -1;
  int stderrFd_ = -1;
  int exitStatus_ = -1;
  bool exited_ = false;
  bool windowsProgram_ = false;
  std::string pendingOutput_;
  std::mutex logMutex_;
  std::string log_;
  std::atomic<bool> hostEnded_{false};  // the log thread stops once nothing more comes
  std::thread logThread_;
};
