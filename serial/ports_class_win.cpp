#include "serial/ports_class_win.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/wide_text.h"

namespace {

// The setup class of serial and parallel ports ({4d36e978-...}).
const GUID kPortsClass = {0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

// Longest registry text read, in bytes: friendly names and makers' names
// are far shorter.
constexpr DWORD kTextBytes = 1024;

struct DeviceInfoSetDeleter {
  void operator()(void* set) const { SetupDiDestroyDeviceInfoList(static_cast<HDEVINFO>(set)); }
};
using DeviceInfoSet = std::unique_ptr<void, DeviceInfoSetDeleter>;

std::string portNameOf(HDEVINFO set, SP_DEVINFO_DATA& device) {
  HKEY key = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_QUERY_VALUE);
  if (key == INVALID_HANDLE_VALUE) return std::string();
  std::vector<unsigned char> name(256);
  DWORD size = static_cast<DWORD>(name.size());
  DWORD type = 0;
  const LONG read = RegQueryValueExW(key, L"PortName", nullptr, &type, name.data(), &size);
  RegCloseKey(key);
  if (read != ERROR_SUCCESS || type != REG_SZ) return std::string();
  return utf8FromRegistryText(name.data(), size);
}

}  // namespace

void forEachPresentPort(
    const std::function<void(HDEVINFO set, SP_DEVINFO_DATA& device, const std::string& portName)>& visit) {
  HDEVINFO raw = SetupDiGetClassDevsW(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT);
  const DeviceInfoSet set(raw == INVALID_HANDLE_VALUE ? nullptr : raw);
  if (!set) return;
  for (DWORD index = 0;; ++index) {
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    if (!SetupDiEnumDeviceInfo(raw, index, &device)) return;
    const std::string name = portNameOf(raw, device);
    if (!name.empty()) visit(raw, device, name);
  }
}

std::string deviceRegistryText(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
  std::vector<unsigned char> text(kTextBytes);
  DWORD type = 0;
  DWORD size = 0;
  if (!SetupDiGetDeviceRegistryPropertyW(set, &device, property, &type, text.data(), static_cast<DWORD>(text.size()),
                                         &size) ||
      type != REG_SZ)
    return std::string();
  return utf8FromRegistryText(text.data(), std::min<std::size_t>(size, text.size()));
}
