#include "hid/udev_library_linux.h"

#include <dlfcn.h>

#include <string>

#include "channel/log.h"

namespace {

template <typename Function>
bool bind(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(dlsym(library, name));
  return function != nullptr;
}

bool load(UdevLibrary& udev) {
  void* library = dlopen("libudev.so.1", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* error = dlerror();
    logRecord(std::string("Cannot load libudev: ") + (error != nullptr ? error : "unknown error"));
    return false;
  }
  const bool bound = bind(library, "udev_new", udev.newContext) && bind(library, "udev_unref", udev.unrefContext) &&
                     bind(library, "udev_enumerate_new", udev.newEnumerate) &&
                     bind(library, "udev_enumerate_unref", udev.unrefEnumerate) &&
                     bind(library, "udev_enumerate_add_match_subsystem", udev.addMatchSubsystem) &&
                     bind(library, "udev_enumerate_scan_devices", udev.scanDevices) &&
                     bind(library, "udev_enumerate_get_list_entry", udev.firstEntry) &&
                     bind(library, "udev_list_entry_get_next", udev.nextEntry) &&
                     bind(library, "udev_list_entry_get_name", udev.entryName) &&
                     bind(library, "udev_device_new_from_syspath", udev.deviceFromSyspath) &&
                     bind(library, "udev_device_unref", udev.unrefDevice) &&
                     bind(library, "udev_device_get_devnode", udev.deviceNode);
  if (!bound) {
    logRecord("Cannot load libudev: a function is missing");
    dlclose(library);
  }
  return bound;
}

}  // namespace

const UdevLibrary* UdevLibrary::get() {
  static UdevLibrary udev;
  static const bool loaded = load(udev);
  return loaded ? &udev : nullptr;
}
