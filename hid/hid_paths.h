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

// The physical device a HID collection's interface path belongs to, read from
// the path alone: the device instance ID of its parent device node as the
// path implies it ("\\?\hid#vid_046d&pid_c52b&mi_02&col01#8&2b2f6b8&0&0000#{...}"
// gives "HID\VID_046D&PID_C52B&MI_02\8&2B2F6B8&0"). Windows makes one device
// node per top-level collection below the device node of the HID device;
// each collection's instance ID is the parent's prefix (ParentIdPrefix) and
// the collection's number, and its hardware part carries "&colNN". Dropping
// both leaves the same text for every collection of one device. "" when the
// path is not an interface path of that form.
std::string physicalDeviceOfInterfacePath(const std::string& path);
