// Listing HID interfaces on Windows: SetupAPI's set of present interfaces of
// the HID class, each opened in query mode for its attributes; the facts of a
// new interface (capabilities and strings) are read through hid.dll.

#include "hid/hid_win.h"

#include <setupapi.h>
#include <cfgmgr32.h>

#include <cwchar>
#include <memory>
#include <optional>
#include <vector>

#include "channel/termination_win.h"
#include "hid/hid_paths.h"
#include "hid/hid_platform.h"
#include "platform/off_thread_call_win.h"
#include "platform/wide_text.h"

namespace {

// The device interface class of HID collections.
const GUID kHidInterfaceClass = {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

// Device strings are read into buffers of 512 wide characters (1024 bytes).
constexpr std::size_t kStringBufferChars = 512;

struct DeviceInfoSetDeleter {
  void operator()(void* set) const { SetupDiDestroyDeviceInfoList(static_cast<HDEVINFO>(set)); }
};
using DeviceInfoSet = std::unique_ptr<void, DeviceInfoSetDeleter>;

DeviceInfoSet presentHidInterfaces() {
  HDEVINFO set = SetupDiGetClassDevsA(&kHidInterfaceClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  return DeviceInfoSet(set == INVALID_HANDLE_VALUE ? nullptr : set);
}

// The device path of one interface, and the device node it belongs to;
// "" when SetupAPI gives none.
std::string interfacePath(HDEVINFO set, SP_DEVICE_INTERFACE_DATA& interface, SP_DEVINFO_DATA& device) {
  DWORD required = 0;
  SetupDiGetDeviceInterfaceDetailA(set, &interface, nullptr, 0, &required, nullptr);
  if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) return std::string();
  // DWORDs, so the record is aligned as its first field needs.
  std::vector<DWORD> storage((required + sizeof(DWORD) - 1) / sizeof(DWORD));
  auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(storage.data());
  detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);  // the fixed part only
  device = SP_DEVINFO_DATA{};
  device.cbSize = sizeof device;
  if (!SetupDiGetDeviceInterfaceDetailA(set, &interface, detail, required, nullptr, &device)) return std::string();
  return std::string(detail->DevicePath);
}

// Calls visit(path, device) for every present HID interface, in SetupAPI's
// order, with the set at hand; stops when visit answers false.
template <typename Visit>
void forEachInterfacePath(HDEVINFO set, Visit visit) {
  for (DWORD index = 0;; ++index) {
    SP_DEVICE_INTERFACE_DATA interface{};
    interface.cbSize = sizeof interface;
    if (!SetupDiEnumDeviceInterfaces(set, nullptr, &kHidInterfaceClass, index, &interface)) return;
    SP_DEVINFO_DATA device;
    const std::string path = interfacePath(set, interface, device);
    if (!path.empty() && !visit(path, device)) return;
  }
}

// Whether the collection's own device node has a driver installed: one
// registry read for the one device. (Its class is not asked: a keyboard's
// collection is of class "Keyboard", a mouse's "Mouse", both listed.)
bool hasDriver(HDEVINFO set, SP_DEVINFO_DATA& device) {
  wchar_t key[256];
  return SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_DRIVER, nullptr, reinterpret_cast<BYTE*>(key),
                                           sizeof key, nullptr) != FALSE;
}

bool readAttributes(HANDLE handle, HIDD_ATTRIBUTES& attributes) {
  attributes = HIDD_ATTRIBUTES{};
  attributes.Size = sizeof attributes;
  return hidFunctions().getAttributes(handle, &attributes) != FALSE;
}

void readUsage(HANDLE handle, HidInterfaceFacts& facts) {
  PHIDP_PREPARSED_DATA preparsed = nullptr;
  if (!hidFunctions().getPreparsedData(handle, &preparsed)) return;
  HIDP_CAPS caps{};
  if (hidFunctions().getCaps(preparsed, &caps) == kHidpStatusSuccess) {
    facts.usagePage = caps.UsagePage;
    facts.usage = caps.Usage;
  }
  hidFunctions().freePreparsedData(preparsed);
}

using StringGetter = BOOLEAN(NTAPI*)(HANDLE, PVOID, ULONG);

std::optional<std::string> readString(HANDLE handle, StringGetter get) {
  wchar_t buffer[kStringBufferChars] = {};
  const bool read = get(handle, buffer, sizeof buffer) != FALSE;
  buffer[kStringBufferChars - 1] = L'\0';  // whatever the driver left there
  if (!read) return std::nullopt;
  return utf8FromWide(buffer);
}

}  // namespace

WinHandle openHidInterfaceForQuery(const char* path) {
  return WinHandle(CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OVERLAPPED, nullptr));
}

std::vector<PresentHidInterface> listPresentHidInterfaces() {
  std::vector<PresentHidInterface> interfaces;
  const DeviceInfoSet set = presentHidInterfaces();
  if (!set) return interfaces;
  HDEVINFO devices = static_cast<HDEVINFO>(set.get());
  forEachInterfacePath(devices, [&](const std::string& path, SP_DEVINFO_DATA& device) {
    if (!hasDriver(devices, device)) return true;
    const WinHandle handle = openHidInterfaceForQuery(path.c_str());
    HIDD_ATTRIBUTES attributes;
    if (!handle.valid() || !readAttributes(handle.get(), attributes)) return true;
    PresentHidInterface interface;
    interface.path = path;
    // An interface path names its device instance: it never passes to
    // another device, so the path is the identity too.
    interface.identity = path;
    interface.vendorId = attributes.VendorID;
    interface.productId = attributes.ProductID;
    interfaces.push_back(interface);
    return true;
  });
  return interfaces;
}

namespace {

bool readFactsNow(const PresentHidInterface& interface, HidInterfaceFacts& facts) {
  const WinHandle handle = openHidInterfaceForQuery(interface.path.c_str());
  if (!handle.valid()) return false;
  readUsage(handle.get(), facts);
  const HidFunctions& hid = hidFunctions();
  facts.serialNumber = readString(handle.get(), hid.getSerialNumberString);
  facts.manufacturer = readString(handle.get(), hid.getManufacturerString);
  facts.product = readString(handle.get(), hid.getProductString);
  HIDD_ATTRIBUTES attributes;
  if (readAttributes(handle.get(), attributes)) {
    facts.vendorId = attributes.VendorID;
    facts.productId = attributes.ProductID;
    facts.releaseNumber = attributes.VersionNumber;
  } else {
    facts.vendorId = interface.vendorId;
    facts.productId = interface.productId;
  }
  facts.interfaceNumber = interfaceNumberOfPath(interface.path);
  return true;
}

}  // namespace

// On a thread of its own: the strings take long on Bluetooth and on a device
// being removed, and the caller (the main thread, or the device watcher's)
// waits only until the host is asked to end or its input ends; the device is
// then left out.
bool readHidInterfaceFacts(const PresentHidInterface& interface, HidInterfaceFacts& facts) {
  const auto read = std::make_shared<std::optional<HidInterfaceFacts>>();
  const bool done = callOffThread(
      [read, interface] {
        HidInterfaceFacts got;
        if (readFactsNow(interface, got)) *read = std::move(got);
      },
      terminationWaitEvent());
  if (!done || !*read) return false;
  facts = std::move(**read);
  return true;
}

bool isPresentHidInterfacePath(const char* path) {
  const DeviceInfoSet set = presentHidInterfaces();
  if (!set || path == nullptr) return false;
  bool present = false;
  forEachInterfacePath(static_cast<HDEVINFO>(set.get()), [&](const std::string& candidate, SP_DEVINFO_DATA&) {
    present = samePathIgnoringCase(candidate, path);
    return !present;
  });
  return present;
}

std::string utf8FromWide(const wchar_t* text) { return utf8FromUtf16(text, std::wcslen(text)); }
namespace {

// The device instance ID of the parent of the device node behind an
// interface path; "" when the system cannot tell.
std::string parentInstanceIdOfInterface(const std::string& path) {
  HDEVINFO empty = SetupDiCreateDeviceInfoList(nullptr, nullptr);
  const DeviceInfoSet set(empty == INVALID_HANDLE_VALUE ? nullptr : empty);
  if (!set) return std::string();
  HDEVINFO devices = static_cast<HDEVINFO>(set.get());
  SP_DEVICE_INTERFACE_DATA interface{};
  interface.cbSize = sizeof interface;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  // Opening the interface puts its device node into the empty set.
  if (!SetupDiOpenDeviceInterfaceA(devices, path.c_str(), 0, &interface) || !SetupDiEnumDeviceInfo(devices, 0, &device))
    return std::string();
  DEVINST parent = 0;
  char id[MAX_DEVICE_ID_LEN + 1] = {};
  // The length in characters of the whole buffer, its terminator's place too.
  if (CM_Get_Parent(&parent, device.DevInst, 0) != CR_SUCCESS ||
      CM_Get_Device_IDA(parent, id, sizeof id, 0) != CR_SUCCESS)
    return std::string();
  return std::string(id);
}

}  // namespace

// Windows gives each top-level collection a device node (and a path) of its
// own, children of the HID device's node: the parent names the device.
// Wine 8 answers CM_Get_Parent with CR_NO_SUCH_DEVNODE; the parent's ID as
// the path implies it stands in there.
std::string hidPhysicalDeviceId(const std::string& path) {
  const std::string parent = parentInstanceIdOfInterface(path);
  return parent.empty() ? physicalDeviceOfInterfacePath(path) : parent;
}

bool hidInterfaceOpensForUser(const std::string&) { return true; }
