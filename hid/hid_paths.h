#pragma once
// What the layer reads from, and how it compares, device interface paths as
// Windows names them (\\?\hid#vid_046d&pid_c52b&mi_02#7&...#{4d1e55b2-...}).
// Plain text rules, so they are tested on every platform.

#include <string>

// The interface number after the first "&mi_" (case-sensitive), read as
// strtol reads base 16; -1 when the path has no "&mi_" or no digit follows.
int interfaceNumberOfPath(const std::string& path);

// Whether two paths are equal when ASCII letters are compared without case,
// as Windows compares device paths.
bool samePathIgnoringCase(const std::string& a, const std::string& b);
