#include "hid/hid_paths.h"

#include <cstdlib>

namespace {
char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

int interfaceNumberOfPath(const std::string& path) {
  const std::string::size_type found = path.find("&mi_");
  if (found == std::string::npos) return -1;
  const char* digits = path.c_str() + found + 4;
  char* end = nullptr;
  const long number = std::strtol(digits, &end, 16);
  return end == digits ? -1 : static_cast<int>(number);
}

bool samePathIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::string::size_type i = 0; i < a.size(); ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  }
  return true;
}
