#include "serial/com_port_names.h"

#include <algorithm>

namespace {

// COM port numbers run to 256 in the ports database; four digits leave room.
constexpr std::string::size_type kMostPortDigits = 4;

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

char upperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool startsWithIgnoringCase(const std::string& text, const std::string& prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::string::size_type i = 0; i < prefix.size(); ++i) {
    if (upperAscii(text[i]) != prefix[i]) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> comPortListing(std::vector<std::string> portNames) {
  std::vector<std::string> ports;
  for (std::string& name : portNames) {
    // The device namespace prefix is for opening: no driver registers it.
    if (isComPortName(name) && name.compare(0, 4, "\\\\.\\") != 0) ports.push_back(std::move(name));
  }
  std::stable_sort(ports.begin(), ports.end());
  return ports;
}

bool isComPortName(const std::string& name) {
  std::string::size_type at = 0;
  if (name.compare(0, 4, "\\\\.\\") == 0) at = 4;
  if (!startsWithIgnoringCase(name.substr(at), "COM")) return false;
  at += 3;
  const std::string digits = name.substr(at);
  if (digits.empty() || digits.size() > kMostPortDigits || digits[0] == '0') return false;
  for (const char c : digits) {
    if (!isAsciiDigit(c)) return false;
  }
  return true;
}
