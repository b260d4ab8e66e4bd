// Listing the hidraw nodes with libudev. libudev reads sysfs directly, so this
// works without a udev daemon; the facts come from sysfs attributes
// (hidraw_sysfs_linux.cpp), never from the udev database.

#include <libudev.h>

#include <memory>

#include "hid/hid_enumerate_linux.h"
#include "hid/hid_platform.h"
#include "hid/hidraw_sysfs_linux.h"

namespace {

struct UdevDeleter {
  void operator()(udev* context) const { udev_unref(context); }
  void operator()(udev_enumerate* enumeration) const { udev_enumerate_unref(enumeration); }
  void operator()(udev_device* device) const { udev_device_unref(device); }
};
template <typename T>
using UdevPtr = std::unique_ptr<T, UdevDeleter>;

bool describeHidraw(udev* context, const char* syspath, PresentHidInterface& interface) {
  UdevPtr<udev_device> device(udev_device_new_from_syspath(context, syspath));
  const char* node = device ? udev_device_get_devnode(device.get()) : nullptr;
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
  UdevPtr<udev> context(udev_new());
  UdevPtr<udev_enumerate> enumeration(context ? udev_enumerate_new(context.get()) : nullptr);
  if (!enumeration || udev_enumerate_add_match_subsystem(enumeration.get(), "hidraw") < 0 ||
      udev_enumerate_scan_devices(enumeration.get()) < 0)
    return interfaces;
  udev_list_entry* entry = nullptr;
  udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumeration.get())) {
    PresentHidInterface interface;
    if (describeHidraw(context.get(), udev_list_entry_get_name(entry), interface)) interfaces.push_back(interface);
  }
  return interfaces;
}

bool readPresentHidraw(const std::string& hidrawSyspath, PresentHidInterface& interface) {
  UdevPtr<udev> context(udev_new());
  return context && describeHidraw(context.get(), hidrawSyspath.c_str(), interface);
}

bool readHidInterfaceFacts(const PresentHidInterface& interface, HidInterfaceFacts& facts) {
  return readHidrawFacts(interface.identity, facts);
}
