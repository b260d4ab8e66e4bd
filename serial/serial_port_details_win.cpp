// What Windows knows of each COM port "serial_list" gives: the port's device
// node in SetupAPI's ports class, found by the "PortName" value of its
// hardware key; its driver service, manufacturer (as the driver's INF names
// it) and display name; and the USB identity read from its instance ID and
// those of its ancestors (device_instance_ids.h). Every failure is silent
// and leaves the values for "none" (0, "", -1).

#include "serial/serial_port_list.h"

#include <windows.h>
#include <setupapi.h>
#include <cfgmgr32.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "serial/device_instance_ids.h"

namespace {

// The setup class of serial and parallel ports ({4d36e978-...}), which
// "serial_list" lists too.
const GUID kPortsClass = {0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

// How many ancestors are looked at: a port, its USB interface, its USB
// device, with room for FTDI's bus and a hub.
constexpr int kAncestors = 4;

struct DeviceInfoSetDeleter {
  void operator()(void* set) const { SetupDiDestroyDeviceInfoList(static_cast<HDEVINFO>(set)); }
};
using DeviceInfoSet = std::unique_ptr<void, DeviceInfoSetDeleter>;

std::string upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

std::string registryText(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
  char text[512] = {};
  DWORD type = 0;
  if (!SetupDiGetDeviceRegistryPropertyA(set, &device, property, &type, reinterpret_cast<BYTE*>(text),
                                         sizeof text - 1, nullptr) ||
      type != REG_SZ)
    return std::string();
  return std::string(text);
}

std::string portNameOf(HDEVINFO set, SP_DEVINFO_DATA& device) {
  HKEY key = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_QUERY_VALUE);
  if (key == INVALID_HANDLE_VALUE) return std::string();
  char name[64] = {};
  DWORD size = sizeof name - 1;
  DWORD type = 0;
  const LONG read = RegQueryValueExA(key, "PortName", nullptr, &type, reinterpret_cast<BYTE*>(name), &size);
  RegCloseKey(key);
  return read == ERROR_SUCCESS && type == REG_SZ ? std::string(name) : std::string();
}

std::string instanceIdOf(DEVINST node) {
  char id[MAX_DEVICE_ID_LEN + 1] = {};
  return CM_Get_Device_IDA(node, id, MAX_DEVICE_ID_LEN, 0) == CR_SUCCESS ? std::string(id) : std::string();
}

// The instance IDs of a device node and its ancestors, nearest first.
std::vector<std::string> lineageOf(DEVINST node) {
  std::vector<std::string> ids;
  for (int level = 0; level <= kAncestors; ++level) {
    const std::string id = instanceIdOf(node);
    if (id.empty()) break;
    ids.push_back(id);
    DEVINST parent = 0;
    if (CM_Get_Parent(&parent, node, 0) != CR_SUCCESS) break;
    node = parent;
  }
  return ids;
}

// The details of every present port of the ports class, by COM name in capitals.
std::map<std::string, SerialPortDetails> portsClassDetails() {
  std::map<std::string, SerialPortDetails> ports;
  HDEVINFO raw = SetupDiGetClassDevsA(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT);
  const DeviceInfoSet set(raw == INVALID_HANDLE_VALUE ? nullptr : raw);
  if (!set) return ports;
  for (DWORD index = 0;; ++index) {
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    if (!SetupDiEnumDeviceInfo(raw, index, &device)) break;
    const std::string name = portNameOf(raw, device);
    if (name.empty()) continue;
    SerialPortDetails details;
    details.driver = registryText(raw, device, SPDRP_SERVICE);
    details.manufacturer = registryText(raw, device, SPDRP_MFG);
    details.product = productOfFriendlyName(registryText(raw, device, SPDRP_FRIENDLYNAME), name);
    readUsbIdentity(lineageOf(device.DevInst), details);
    ports[upper(name)] = details;
  }
  return ports;
}

}  // namespace

std::vector<SerialPortDetails> listSerialPortDetails(const std::string& sysfsRoot) {
  const std::vector<std::string> names = listSerialPorts(sysfsRoot);
  const std::map<std::string, SerialPortDetails> known = names.empty() ? std::map<std::string, SerialPortDetails>()
                                                                        : portsClassDetails();
  std::vector<SerialPortDetails> ports;
  for (const std::string& name : names) {
    const auto found = known.find(upper(name));
    SerialPortDetails details = found == known.end() ? SerialPortDetails() : found->second;
    details.path = name;
    ports.push_back(details);
  }
  return ports;
}
