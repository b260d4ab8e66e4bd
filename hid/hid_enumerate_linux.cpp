// Listing the hidraw nodes with libudev. libudev reads sysfs directly, so this
// works without a udev daemon; the facts come from sysfs attributes
// (hidraw_sysfs_linux.cpp), never from the udev database.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "hid/hid_enumerate_linux.h"
#include "hid/hid_platform.h"
#include "hid/hidraw_sysfs_linux.h"
#include "hid/udev_library_linux.h"
#include "platform/sysfs_linux.h"

namespace {

// Bound to the loaded library: only made once UdevLibrary::get() succeeded.
struct UdevDeleter {
  void operator()(udev* context) const { UdevLibrary::get()->unrefContext(context); }
  void operator()(udev_enumerate* enumeration) const { UdevLibrary::get()->unrefEnumerate(enumeration); }
  void operator()(udev_device* device) const { UdevLibrary::get()->unrefDevice(device); }
};
template <typename T>
using UdevPtr = std::unique_ptr<T, UdevDeleter>;

bool describeHidraw(const UdevLibrary& library, udev* context, const char* syspath, PresentHidInterface& interface) {
  UdevPtr<udev_device> device(library.deviceFromSyspath(context, syspath));
  const char* node = device ? library.deviceNode(device.get()) : nullptr;
  if (node == nullptr) return false;
  interface.path = node;
  // The hidraw class device's path holds the HID device's instance number,
  // which is new for every device plugged in: a reused /dev/hidrawN gets a new path.
  interface.identity = syspath;
  return readHidrawIds(syspath, interface.vendorId, interface.productId);
}

}  // namespace

std::vector<PresentHidInterface> listPresentHidInterfaces() {
  std::vector<PresentHidInterface> interfaces;
  const UdevLibrary* library = UdevLibrary::get();
  if (library == nullptr) return interfaces;
  UdevPtr<udev> context(library->newContext());
  UdevPtr<udev_enumerate> enumeration(context ? library->newEnumerate(context.get()) : nullptr);
  if (!enumeration || library->addMatchSubsystem(enumeration.get(), "hidraw") < 0 ||
      library->scanDevices(enumeration.get()) < 0)
    return interfaces;
  for (udev_list_entry* entry = library->firstEntry(enumeration.get()); entry != nullptr;
       entry = library->nextEntry(entry)) {
    PresentHidInterface interface;
    if (describeHidraw(*library, context.get(), library->entryName(entry), interface)) interfaces.push_back(interface);
  }
  return interfaces;
}

bool readPresentHidraw(const std::string& hidrawSyspath, PresentHidInterface& interface) {
  const UdevLibrary* library = UdevLibrary::get();
  if (library == nullptr) return false;
  UdevPtr<udev> context(library->newContext());
  return context && describeHidraw(*library, context.get(), hidrawSyspath.c_str(), interface);
}

bool readHidInterfaceFacts(const PresentHidInterface& interface, HidInterfaceFacts& facts) {
  return readHidrawFacts(interface.identity, facts);
}

std::string hidPhysicalDeviceId(const std::string& path) {
  struct stat node {};
  if (::stat(path.c_str(), &node) != 0 || !S_ISCHR(node.st_mode)) return std::string();
  const std::string hidraw = hidrawSyspathOfDeviceNumber("/sys", node.st_rdev);
  return hidraw.empty() ? std::string() : sysfsRealPath(hidraw + "/device");
}

// With the effective ids, as open(2) checks them, and the node's access
// control list, where the uaccess tag puts the seat user's rights.
bool hidInterfaceOpensForUser(const std::string& path) {
  return ::faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK, AT_EACCESS) == 0;
}
