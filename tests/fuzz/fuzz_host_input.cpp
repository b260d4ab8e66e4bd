// Fuzz target: the host's whole input stream. The bytes are what a browser
// writes to standard input (frames, requests, every command with any
// arguments), and what the host writes back must stay a valid sequence of
// frames: a 4-byte length, then exactly that many bytes of valid UTF-8 JSON
// ending in a line feed, each a reply ["@", id, result]; nothing else.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <json/reader.h>
#include <json/value.h>

#include "channel/json_convert.h"
#include "host/korvane_host.h"
#include "serial/serial_options.h"
#include "utf8_check.h"

namespace {

// The real host with FAKE opening commands. Fuzz input names arbitrary
// paths, and opening the machine's real terminals, serial ports or HID
// devices from a fuzzer would disturb them (opening a serial port changes its
// line settings) and make runs depend on the machine. The fakes convert their
// arguments as the real commands do, open nothing and answer false; every
// other command runs for real (on empty device tables).
class HostWithFakeOpenCommands : public KorvaneNativeMessageHost {
 public:
  HostWithFakeOpenCommands(int inputFd, int outputFd) : KorvaneNativeMessageHost(inputFd, outputFd) {
    commands["hid_open_raw"] = [](const Json::Value& call) {
      toText(call[1]);
      return Json::Value(false);
    };
    commands["serial_open_raw"] = [](const Json::Value& call) {
      toText(call[1]);
      readSerialOptions(call[2]);
      return Json::Value(false);
    };
  }
};

[[noreturn]] void fail(const char* what, const std::string& output, std::size_t at) {
  std::fprintf(stderr, "output is not a valid frame sequence: %s at byte %zu of %zu\n", what, at, output.size());
  std::abort();
}

bool isReply(const std::string& text) {
  Json::CharReaderBuilder builder;
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string errors;
  if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors)) return false;
  return value.isArray() && value.size() == 3 && value[0] == "@" && value[1].isString();
}

void checkFrames(const std::string& output) {
  std::size_t at = 0;
  while (at < output.size()) {
    if (output.size() - at < 4) fail("a cut length", output, at);
    std::uint32_t length = 0;
    std::memcpy(&length, output.data() + at, 4);
    if (output.size() - at - 4 < length) fail("a cut body", output, at);
    const std::string text = output.substr(at + 4, length);
    if (text.empty() || text.back() != '\n') fail("no final line feed", output, at);
    if (!isValidUtf8(text)) fail("invalid UTF-8", output, at);
    if (!isReply(text.substr(0, text.size() - 1))) fail("not a reply", output, at);
    at += 4 + std::size_t{length};
  }
}

std::string readAll(int fd) {
  std::string bytes;
  char buffer[65536];
  ssize_t got;
  while ((got = pread(fd, buffer, sizeof buffer, static_cast<off_t>(bytes.size()))) > 0) {
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return bytes;
}

// Memory files stand in for the pipes: the input is all there at once, and
// writing the output never waits.
int memoryFile(const char* name) {
  const int fd = memfd_create(name, MFD_CLOEXEC);
  if (fd < 0) std::abort();
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const int input = memoryFile("fuzz-host-input");
  static const int output = memoryFile("fuzz-host-output");
  if (ftruncate(input, 0) != 0 || ftruncate(output, 0) != 0) std::abort();
  if (size > 0 && pwrite(input, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
  lseek(input, 0, SEEK_SET);
  lseek(output, 0, SEEK_SET);
  {
    HostWithFakeOpenCommands host(input, output);
    host.run();
  }
  checkFrames(readAll(output));
  return 0;
}
