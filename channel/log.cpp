#include "channel/log.h"

#include <cerrno>
#include <mutex>
#include <unistd.h>

#include "platform/descriptor_io.h"

namespace {
std::mutex logMutex;
}

void logRecord(const std::string& text) {
  std::string line = text;
  line += '\n';
  // The lock keeps a record whole even when the kernel splits a long write.
  std::lock_guard<std::mutex> lock(logMutex);
  const char* data = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t written = writeDescriptor(STDERR_FILENO, data, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // nowhere to log to: nothing else to do
    data += written;
    left -= static_cast<std::size_t>(written);
  }
}

std::string printableText(const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  std::string printable;
  printable.reserve(text.size());
  for (const char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      printable += "\\x";
      printable += kHex[byte >> 4];
      printable += kHex[byte & 0xf];
    } else {
      printable += c;
    }
  }
  return printable;
}
