#pragma once
// The text rules of COM port names on Windows, kept apart from the system
// calls so that they are tested on every platform.

#include <optional>
#include <string>

// The port name in a Plug and Play device's display name, as the ports class
// names its devices ("USB Serial Device (COM3)" gives "COM3"): from after the
// "(" of the first "(COM" (case-sensitive) to the first ")" after it, or to
// the end when there is none. None when the name has no "(COM", or when the
// port name holds a character beyond ASCII (a name cut short would open
// another port).
std::optional<std::string> comPortNameOfDeviceName(const std::wstring& displayName);

// Whether a page's port name names a COM port: "COM" and a number from 1 (no
// leading zero), or the same after the device namespace prefix "\\.\".
// Letter case does not matter, as for every Windows device name. Nothing
// else is opened: CreateFile would as readily open a file, a pipe or a disk.
bool isComPortName(const std::string& name);
