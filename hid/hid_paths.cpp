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

namespace {

char upperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string upper(std::string text) {
  for (char& c : text) c = upperAscii(c);
  return text;
}

// Removes each "&COLnn" part (two hex digits, then the part's end).
std::string withoutCollection(const std::string& hardware) {
  std::string kept;
  std::string::size_type at = 0;
  while (at < hardware.size()) {
    std::string::size_type end = hardware.find('&', at + 1);
    if (end == std::string::npos) end = hardware.size();
    const std::string part = hardware.substr(at, end - at);
    if (!(part.size() == 6 && part.compare(0, 4, "&COL") == 0)) kept += part;
    at = end;
  }
  return kept;
}

}  // namespace

std::string physicalDeviceOfInterfacePath(const std::string& path) {
  static const std::string kPrefix = "\\\\?\\";
  if (path.compare(0, kPrefix.size(), kPrefix) != 0) return std::string();
  // enumerator#hardware#instance#{class}: the instance ID with # for \.
  const std::string rest = upper(path.substr(kPrefix.size()));
  const std::string::size_type first = rest.find('#');
  const std::string::size_type second = first == std::string::npos ? first : rest.find('#', first + 1);
  const std::string::size_type third = second == std::string::npos ? second : rest.find('#', second + 1);
  if (third == std::string::npos || rest.find('#', third + 1) != std::string::npos || first == 0) return std::string();
  const std::string hardware = rest.substr(first + 1, second - first - 1);
  const std::string instance = rest.substr(second + 1, third - second - 1);
  const std::string::size_type last = instance.rfind('&');
  if (hardware.empty() || last == std::string::npos || last == 0) return std::string();
  return rest.substr(0, first) + "\\" + withoutCollection(hardware) + "\\" + instance.substr(0, last);
}
