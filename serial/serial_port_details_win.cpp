// What Windows knows of each COM port "serial_list" gives: the port's device
// node in SetupAPI's ports class (ports_class_win.h); its driver service,
// manufacturer (as the driver's INF names it) and display name, read wide
// and passed on as UTF-8; and the USB identity read from its instance ID and
// those of its ancestors (device_instance_ids.h). Every failure is silent
// and leaves the values for "none" (0, "", -1).

#include "serial/serial_port_list.h"

#include <windows.h>
#include <setupapi.h>
#include <cfgmgr32.h>

#include <algorithm>
#include <string>
#include <vector>

#include "serial/com_port_names.h"
#include "serial/device_instance_ids.h"
#include "serial/ports_class_win.h"

namespace {

// How many ancestors are looked at: a port, its USB interface, its USB
// device, with room for FTDI's bus and a hub.
constexpr int kAncestors = 4;

std::string instanceIdOf(DEVINST node) {
  char id[MAX_DEVICE_ID_LEN + 1] = {};
  // The length in characters of the whole buffer, its terminator's place too.
  return CM_Get_Device_IDA(node, id, sizeof id, 0) == CR_SUCCESS ? std::string(id) : std::string();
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

}  // namespace

// The same ports in the same order as listSerialPorts: the same walk, the
// same names kept (comPortListing), sorted the same stable way.
std::vector<SerialPortDetails> listSerialPortDetails(const std::string&) {
  std::vector<SerialPortDetails> ports;
  forEachPresentPort([&](HDEVINFO set, SP_DEVINFO_DATA& device, const std::string& name) {
    if (comPortListing({name}).empty()) return;
    SerialPortDetails details;
    details.path = name;
    details.driver = deviceRegistryText(set, device, SPDRP_SERVICE);
    details.manufacturer = deviceRegistryText(set, device, SPDRP_MFG);
    details.product = productOfFriendlyName(deviceRegistryText(set, device, SPDRP_FRIENDLYNAME), name);
    readUsbIdentity(lineageOf(device.DevInst), details);
    ports.push_back(std::move(details));
  });
  std::stable_sort(ports.begin(), ports.end(),
                   [](const SerialPortDetails& a, const SerialPortDetails& b) { return a.path < b.path; });
  return ports;
}
