#pragma once
// The text rules of COM port names on Windows, kept apart from the system
// calls so that they are tested on every platform.

#include <string>
#include <vector>

// The listing of "serial_list" from the port names the ports setup class
// gives, in its order: the COM ports among them (it holds printer ports,
// "LPT1", too), as written, sorted as text (byte by byte: "COM10" before
// "COM2"); a name given twice stays twice.
std::vector<std::string> comPortListing(std::vector<std::string> portNames);

// Whether a page's port name names a COM port: "COM" and a number from 1 (no
// leading zero), or the same after the device namespace prefix "\\.\".
// Letter case does not matter, as for every Windows device name. Nothing
// else is opened: CreateFile would as readily open a file, a pipe or a disk.
bool isComPortName(const std::string& name);
