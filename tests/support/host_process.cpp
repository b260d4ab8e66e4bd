#include "support/host_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

namespace {

using Clock = std::chrono::steady_clock;

int remainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

void makePipe(int fds[2]) {
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
}

}  // namespace

std::string frameBytes(const std::string& text) {
  const std::uint32_t length = static_cast<std::uint32_t>(text.size());
  std::string frame(sizeof length, '\0');
  std::memcpy(&frame[0], &length, sizeof length);
  return frame + text;
}

namespace {

// The binary under test: `binary` when given, else KORVANE_HOST_BINARY from
// the environment (the Windows .exe, say), else the one built here.
std::string hostBinary(const std::string& binary) {
  if (!binary.empty()) return binary;
  const char* fromEnvironment = std::getenv("KORVANE_HOST_BINARY");
  return fromEnvironment != nullptr && *fromEnvironment != '\0' ? fromEnvironment : KORVANE_HOST_BINARY;
}

}  // namespace

HostProcess::HostProcess(const std::vector<std::string>& args, const std::string& binary, HostPipes pipes) {
  const std::string path = hostBinary(binary);
  // A program that runs the binary (scripts/wine-run.sh for the .exe) and
  // then becomes it, so that pid_, the pipes and the exit status are the host's.
  const char* emulator = std::getenv("KORVANE_HOST_EMULATOR");
  const std::string program = emulator != nullptr && *emulator != '\0' ? emulator : path;
  windowsProgram_ = path.size() > 4 && (path.compare(path.size() - 4, 4, ".exe") == 0 ||
                                        path.compare(path.size() - 4, 4, ".EXE") == 0);
  int in[2], out[2], err[2];
  makePipe(in);
  makePipe(out);
  makePipe(err);
  if (pipes == HostPipes::kNonBlocking) {
    // The flag belongs to the host's ends only: each end of a pipe is a file
    // description of its own.
    ::fcntl(in[0], F_SETFL, ::fcntl(in[0], F_GETFL) | O_NONBLOCK);
    ::fcntl(out[1], F_SETFL, ::fcntl(out[1], F_GETFL) | O_NONBLOCK);
  }
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    if (program != path) argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  stdinFd_ = in[1];
  stdoutFd_ = out[0];
  stderrFd_ = err[0];
  logThread_ = std::thread(&HostProcess::collectLog, this);
}

HostProcess::~HostProcess() {
  if (!exited_) waitExit(5000);
  hostEnded_ = true;
  if (logThread_.joinable()) logThread_.join();
  if (stdoutFd_ >= 0) ::close(stdoutFd_);
  if (stderrFd_ >= 0) ::close(stderrFd_);
}

// Until the end of the log, or until the host has exited and nothing more
// comes: a process the host started may keep its standard error open for
// good (Wine's desktop process, which the first window of a program starts,
// inherits it).
void HostProcess::collectLog() {
  char buffer[4096];
  for (;;) {
    pollfd fd{stderrFd_, POLLIN, 0};
    const int ready = ::poll(&fd, 1, 100);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      if (hostEnded_.load()) return;
      continue;
    }
    const ssize_t got = ::read(stderrFd_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    std::lock_guard<std::mutex> lock(logMutex_);
    log_.append(buffer, static_cast<std::size_t>(got));
  }
}

void HostProcess::sendRaw(const std::string& bytes) {
  ASSERT_GE(stdinFd_, 0) << "input already closed";
  // The host may have ended already; SIGPIPE would kill the test.
  ::signal(SIGPIPE, SIG_IGN);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written = ::write(stdinFd_, bytes.data() + done, bytes.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    done += static_cast<std::size_t>(written);
  }
}

std::size_t HostProcess::unreadInput() const {
  // FIONREAD counts what a pipe holds, asked at either end.
  int count = 0;
  if (stdinFd_ < 0 || ::ioctl(stdinFd_, FIONREAD, &count) != 0) return 0;
  return static_cast<std::size_t>(count);
}

void HostProcess::closeInput() {
  if (stdinFd_ >= 0) ::close(stdinFd_);
  stdinFd_ = -1;
}

void HostProcess::closeOutput() {
  if (stdoutFd_ >= 0) ::close(stdoutFd_);
  stdoutFd_ = -1;
}

bool HostProcess::readFrame(std::string& text, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (pendingOutput_.size() >= 4) {
      std::uint32_t length = 0;
      std::memcpy(&length, pendingOutput_.data(), 4);
      if (pendingOutput_.size() >= 4 + std::size_t{length}) {
        text = pendingOutput_.substr(4, length);
        pendingOutput_.erase(0, 4 + std::size_t{length});
        return true;
      }
    }
    pollfd fd{stdoutFd_, POLLIN, 0};
    if (::poll(&fd, 1, remainingMs(deadline)) <= 0) return false;
    char buffer[65536];
    const ssize_t got = ::read(stdoutFd_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    pendingOutput_.append(buffer, static_cast<std::size_t>(got));
  }
}

std::string HostProcess::request(const std::string& jsonText, int timeoutMs) {
  send(jsonText);
  std::string reply;
  EXPECT_TRUE(readFrame(reply, timeoutMs)) << "no reply to " << jsonText << "\nlog:\n" << log();
  return reply;
}

std::string HostProcess::readAllOutput(int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::string all;
  all.swap(pendingOutput_);
  for (;;) {
    pollfd fd{stdoutFd_, POLLIN, 0};
    if (::poll(&fd, 1, remainingMs(deadline)) <= 0) return all;
    char buffer[65536];
    const ssize_t got = ::read(stdoutFd_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return all;
    all.append(buffer, static_cast<std::size_t>(got));
  }
}

bool HostProcess::waitForOutput(int timeoutMs) {
  if (!pendingOutput_.empty()) return true;
  pollfd fd{stdoutFd_, POLLIN, 0};
  return ::poll(&fd, 1, timeoutMs) == 1 && (fd.revents & POLLIN) != 0;
}

int HostProcess::waitExit(int timeoutMs) {
  if (exited_) return exitStatus_;
  closeInput();
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) break;
    if (remainingMs(deadline) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      exited_ = true;
      exitStatus_ = -1;
      hostEnded_ = true;
      return exitStatus_;
    }
    ::usleep(2000);
  }
  exited_ = true;
  exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  hostEnded_ = true;
  if (logThread_.joinable()) logThread_.join();
  return exitStatus_;
}

std::string HostProcess::log() {
  std::lock_guard<std::mutex> lock(logMutex_);
  if (!windowsProgram_) return log_;
  // A Windows program's standard error stays in text mode (only input and
  // output are switched to binary), so its lines end in CR LF there.
  std::string lines;
  for (std::size_t at = 0; at < log_.size(); ++at) {
    if (log_[at] == '\r' && at + 1 < log_.size() && log_[at + 1] == '\n') continue;
    lines += log_[at];
  }
  return lines;
}

std::vector<std::string> HostProcess::logLines() {
  std::vector<std::string> lines;
  std::istringstream stream(log());
  std::string line;
  while (std::getline(stream, line)) lines.push_back(line);
  return lines;
}

bool HostProcess::waitForLog(const std::string& text, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (log().find(text) == std::string::npos) {
    if (remainingMs(deadline) == 0) return false;
    ::usleep(2000);
  }
  return true;
}
