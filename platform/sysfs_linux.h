#pragma once
// Reading what sysfs says about a device. Our machines run no udev daemon, so
// the udev database has nothing to give: every fact is a sysfs attribute, a
// key of a device's uevent file, or where one of its links leads. Paths are
// taken as given, so that tests can point them into a fixture tree. Any
// thread; nothing is kept.

#include <optional>
#include <string>

// The text of an attribute without the one line feed sysfs ends it with;
// none when it cannot be read.
std::optional<std::string> readSysfsAttribute(const std::string& path);

// An attribute holding a hexadecimal number ("0403", "0a"); none when it
// cannot be read or holds no number.
std::optional<unsigned long> readSysfsHexNumber(const std::string& path);

// The value of KEY=value in a uevent file's text; none when the key is absent.
std::optional<std::string> ueventValue(const std::string& ueventText, const std::string& key);

// The value of `key` in the uevent file of the device at `deviceDirectory`.
std::optional<std::string> readUeventValue(const std::string& deviceDirectory, const std::string& key);

// The last component of where the link at `path` leads: the subsystem of a
// device for DEVICE/subsystem, its driver's name for DEVICE/driver. "" when
// there is no such link.
std::string sysfsLinkName(const std::string& path);

// `path` with every link resolved; "" when it does not exist.
std::string sysfsRealPath(const std::string& path);
