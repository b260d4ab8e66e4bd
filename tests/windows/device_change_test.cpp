// What each WM_DEVICECHANGE tells the device watcher: HID collections by
// path, and every way a serial port can come or go as "list the ports again".

#include <windows.h>
#include <dbt.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "watch/device_change_win.h"

namespace {

// An interface notification as the system lays it out: the record with the
// path in place of its one-character name field.
std::vector<unsigned char> interfaceNotification(const GUID& interfaceClass, const std::wstring& path) {
  std::vector<unsigned char> bytes(sizeof(DEV_BROADCAST_DEVICEINTERFACE_W) + (path.size() + 1) * sizeof(wchar_t));
  auto* notified = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(bytes.data());
  notified->dbcc_size = static_cast<DWORD>(bytes.size());
  notified->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  notified->dbcc_classguid = interfaceClass;
  std::memcpy(notified->dbcc_name, path.c_str(), (path.size() + 1) * sizeof(wchar_t));
  return bytes;
}

std::vector<unsigned char> portNotification() {
  std::vector<unsigned char> bytes(sizeof(DEV_BROADCAST_PORT_W) + 8 * sizeof(wchar_t));
  auto* notified = reinterpret_cast<DEV_BROADCAST_PORT_W*>(bytes.data());
  notified->dbcp_size = static_cast<DWORD>(bytes.size());
  notified->dbcp_devicetype = DBT_DEVTYP_PORT;
  std::memcpy(notified->dbcp_name, L"COM7", 5 * sizeof(wchar_t));
  return bytes;
}

std::vector<unsigned char> handleNotification() {
  std::vector<unsigned char> bytes(sizeof(DEV_BROADCAST_HANDLE));
  auto* notified = reinterpret_cast<DEV_BROADCAST_HANDLE*>(bytes.data());
  notified->dbch_size = static_cast<DWORD>(bytes.size());
  notified->dbch_devicetype = DBT_DEVTYP_HANDLE;
  return bytes;
}

const GUID kOtherClass = {0x53F56307, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};  // disks

TEST(DeviceChange, EachMessageAsTheWatcherTakesIt) {
  const std::wstring hidPath = L"\\\\?\\HID#VID_1209&PID_7771#7&1A2B3C4D&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
  const std::string hidPathUtf8(hidPath.begin(), hidPath.end());
  struct Case {
    const char* what;
    WPARAM event;
    std::vector<unsigned char> header;  // empty: none
    std::optional<DeviceChange::Kind> kind;
    std::string path;
  };
  const Case cases[] = {
      {"HID arrival", DBT_DEVICEARRIVAL, interfaceNotification(kHidInterfaceClass, hidPath),
       DeviceChange::Kind::kHidArrived, hidPathUtf8},
      {"HID removal", DBT_DEVICEREMOVECOMPLETE, interfaceNotification(kHidInterfaceClass, hidPath),
       DeviceChange::Kind::kHidRemoved, hidPathUtf8},
      {"COM port interface arrival", DBT_DEVICEARRIVAL, interfaceNotification(kComPortInterfaceClass, L"\\\\?\\x"),
       DeviceChange::Kind::kSerialPortsChanged, ""},
      {"COM port interface removal", DBT_DEVICEREMOVECOMPLETE,
       interfaceNotification(kComPortInterfaceClass, L"\\\\?\\x"), DeviceChange::Kind::kSerialPortsChanged, ""},
      {"port broadcast arrival", DBT_DEVICEARRIVAL, portNotification(), DeviceChange::Kind::kSerialPortsChanged, ""},
      {"port broadcast removal", DBT_DEVICEREMOVECOMPLETE, portNotification(), DeviceChange::Kind::kSerialPortsChanged,
       ""},
      {"device tree changed", DBT_DEVNODES_CHANGED, {}, DeviceChange::Kind::kSerialPortsChanged, ""},
      {"another interface class (Wine sends every class)", DBT_DEVICEARRIVAL,
       interfaceNotification(kOtherClass, L"\\\\?\\disk"), std::nullopt, ""},
      {"a removal request of a handle", DBT_DEVICEQUERYREMOVE, handleNotification(), std::nullopt, ""},
      {"a handle's removal", DBT_DEVICEREMOVECOMPLETE, handleNotification(), std::nullopt, ""},
      {"an arrival without a record", DBT_DEVICEARRIVAL, {}, std::nullopt, ""},
      {"configuration changed", DBT_CONFIGCHANGED, {}, std::nullopt, ""},
      {"removal pending", DBT_DEVICEREMOVEPENDING, interfaceNotification(kHidInterfaceClass, hidPath), std::nullopt,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto* header =
        c.header.empty() ? nullptr : reinterpret_cast<const DEV_BROADCAST_HDR*>(c.header.data());
    const std::optional<DeviceChange> change = deviceChangeOf(c.event, header);
    ASSERT_EQ(change.has_value(), c.kind.has_value());
    if (!change) continue;
    EXPECT_EQ(change->kind, *c.kind);
    EXPECT_EQ(change->path, c.path);
  }
}

}  // namespace
