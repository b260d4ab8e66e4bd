#include "watch/device_change_win.h"

#include "platform/wide_text.h"

#include <cwchar>

const GUID kHidInterfaceClass = {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
const GUID kComPortInterfaceClass = {0x86E0D1E0, 0x8089, 0x11D0, {0x9C, 0xE4, 0x08, 0x00, 0x3E, 0x30, 0x1F, 0x73}};

namespace {

std::optional<DeviceChange> interfaceChange(bool arrived, const DEV_BROADCAST_DEVICEINTERFACE_W& notified) {
  if (IsEqualGUID(notified.dbcc_classguid, kComPortInterfaceClass)) {
    return DeviceChange{DeviceChange::Kind::kSerialPortsChanged, std::string()};
  }
  if (!IsEqualGUID(notified.dbcc_classguid, kHidInterfaceClass)) return std::nullopt;
  return DeviceChange{arrived ? DeviceChange::Kind::kHidArrived : DeviceChange::Kind::kHidRemoved,
                      utf8FromUtf16(notified.dbcc_name, std::wcslen(notified.dbcc_name))};
}

}  // namespace

std::optional<DeviceChange> deviceChangeOf(WPARAM event, const DEV_BROADCAST_HDR* header) {
  if (event == DBT_DEVNODES_CHANGED) return DeviceChange{DeviceChange::Kind::kSerialPortsChanged, std::string()};
  if ((event != DBT_DEVICEARRIVAL && event != DBT_DEVICEREMOVECOMPLETE) || header == nullptr) return std::nullopt;
  switch (header->dbch_devicetype) {
    case DBT_DEVTYP_DEVICEINTERFACE:
      return interfaceChange(event == DBT_DEVICEARRIVAL, *reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(header));
    case DBT_DEVTYP_PORT:
      return DeviceChange{DeviceChange::Kind::kSerialPortsChanged, std::string()};
    default:
      return std::nullopt;
  }
}
