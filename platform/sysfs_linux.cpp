#include "platform/sysfs_linux.h"

#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include <unistd.h>

std::optional<std::string> readSysfsAttribute(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string value((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A directory opens, and then fails to read.
  if (in.bad()) return std::nullopt;
  if (!value.empty() && value.back() == '\n') value.pop_back();
  return value;
}

std::optional<unsigned long> readSysfsHexNumber(const std::string& path) {
  const std::optional<std::string> text = readSysfsAttribute(path);
  if (!text) return std::nullopt;
  char* end = nullptr;
  const unsigned long number = std::strtoul(text->c_str(), &end, 16);
  if (end == text->c_str()) return std::nullopt;
  return number;
}

std::optional<std::string> ueventValue(const std::string& ueventText, const std::string& key) {
  std::istringstream lines(ueventText);
  const std::string prefix = key + "=";
  for (std::string line; std::getline(lines, line);) {
    if (line.compare(0, prefix.size(), prefix) == 0) return line.substr(prefix.size());
  }
  return std::nullopt;
}

std::optional<std::string> readUeventValue(const std::string& deviceDirectory, const std::string& key) {
  const std::optional<std::string> uevent = readSysfsAttribute(deviceDirectory + "/uevent");
  return uevent ? ueventValue(*uevent, key) : std::nullopt;
}

std::string sysfsLinkName(const std::string& path) {
  char target[PATH_MAX];
  const ssize_t length = ::readlink(path.c_str(), target, sizeof target);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) return std::string();
  std::string text(target, static_cast<std::size_t>(length));
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  const std::size_t slash = text.find_last_of('/');
  return slash == std::string::npos ? text : text.substr(slash + 1);
}

std::string sysfsRealPath(const std::string& path) {
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}
