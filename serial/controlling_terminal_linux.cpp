// Which ttys are some process's controlling terminal, from /proc/PID/stat. A
// shell, an editor or a sudo prompt in a terminal window all have the
// window's pseudo-terminal as their controlling terminal, a login on a serial
// line has the port; the far end of a serial emulator, and a serial port a
// device is plugged into, are nobody's.

#include <dirent.h>
#include <sys/sysmacros.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "serial/serial_device_rule_linux.h"

namespace {

struct DirectoryCloser {
  void operator()(DIR* directory) const { ::closedir(directory); }
};

bool isProcessDirectory(const char* name) {
  if (*name == '\0') return false;
  for (; *name != '\0'; ++name) {
    if (*name < '0' || *name > '9') return false;
  }
  return true;
}

// Field 7 of a stat line. The command name (field 2) is in parentheses and
// may itself hold spaces and ')', so the fields are counted from the last ')'.
bool readControllingTerminal(const std::string& statFile, unsigned long& ttyNumber) {
  std::ifstream in(statFile);
  std::string line;
  if (!std::getline(in, line)) return false;
  const std::string::size_type nameEnd = line.rfind(')');
  if (nameEnd == std::string::npos) return false;
  std::istringstream fields(line.substr(nameEnd + 1));
  std::string state, parent, group, session;
  long number = 0;
  if (!(fields >> state >> parent >> group >> session >> number)) return false;
  ttyNumber = static_cast<unsigned long>(number);
  return true;
}

// tty_nr packs the device number as the kernel's old encoding does: minor
// bits 0-7 and 20-31, major bits 8-19.
dev_t deviceOfTtyNumber(unsigned long ttyNumber) {
  const unsigned major = static_cast<unsigned>((ttyNumber >> 8) & 0xfff);
  const unsigned minor = static_cast<unsigned>((ttyNumber & 0xff) | ((ttyNumber >> 12) & 0xfff00));
  return ::makedev(major, minor);
}

}  // namespace

bool isControllingTerminal(dev_t device, const std::string& procRoot) {
  const std::unique_ptr<DIR, DirectoryCloser> processes(::opendir(procRoot.c_str()));
  if (!processes) return false;
  while (const dirent* entry = ::readdir(processes.get())) {
    if (!isProcessDirectory(entry->d_name)) continue;
    unsigned long ttyNumber = 0;
    // A process that ended meanwhile, or one hidden from us, cannot be read.
    if (!readControllingTerminal(procRoot + "/" + entry->d_name + "/stat", ttyNumber)) continue;
    if (ttyNumber != 0 && deviceOfTtyNumber(ttyNumber) == device) return true;
  }
  return false;
}
