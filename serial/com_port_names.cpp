#include "serial/com_port_names.h"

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

std::optional<std::string> comPortNameOfDeviceName(const std::wstring& displayName) {
  const std::wstring::size_type open = displayName.find(L"(COM");
  if (open == std::wstring::npos) return std::nullopt;
  const std::wstring::size_type begin = open + 1;
  const std::wstring::size_type close = displayName.find(L')', begin);
  const std::wstring port = displayName.substr(begin, close == std::wstring::npos ? std::wstring::npos : close - begin);
  std::string narrow;
  for (const wchar_t c : port) {
    if (static_cast<unsigned long>(c) > 127) return std::nullopt;
    narrow += static_cast<char>(c);
  }
  return narrow;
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
