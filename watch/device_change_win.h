#pragma once
// What a WM_DEVICECHANGE message tells the device watcher on Windows, kept
// apart from the window so that every kind of message is table-tested.
//
// HID collections come and go as device interfaces of their class, each
// named by its path. Serial ports come and go in three ways, none of which
// names the COM port a page knows, so each one only says "list the ports
// again": the COM port interface (which the serial, USB CDC and common USB
// serial adapter drivers register), the port broadcast (DBT_DEVTYP_PORT,
// which drivers without that interface send to every top-level window), and
// a change of the device tree (DBT_DEVNODES_CHANGED), which every driver's
// device causes.

#include <windows.h>
#include <dbt.h>

#include <optional>
#include <string>

// The device interface classes the watcher registers its window for.
extern const GUID kHidInterfaceClass;
extern const GUID kComPortInterfaceClass;

struct DeviceChange {
  enum class Kind { kHidArrived, kHidRemoved, kSerialPortsChanged };
  Kind kind;
  std::string path;  // kHidArrived, kHidRemoved: the path as the system spells it
};

// The change that `event` with `header` (the message's wParam and lParam)
// tells of; none for one the watcher does not follow. Wine 8 sends every
// registration every class's interface notifications: the class is checked.
std::optional<DeviceChange> deviceChangeOf(WPARAM event, const DEV_BROADCAST_HDR* header);
