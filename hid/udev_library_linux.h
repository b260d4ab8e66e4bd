#pragma once
// libudev, loaded when a HID listing first needs it rather than when the host
// starts: most pages never list HID devices, and every library loaded at
// start-up delays the host's first answer. Any thread (the HID listing on the
// main thread, the device watcher on its own): the first get() loads it, once.

#include <libudev.h>

struct UdevLibrary {
  // The loaded library, or null when it cannot be loaded (then nothing is
  // listed). Loaded once; it stays loaded for the life of the process.
  static const UdevLibrary* get();

  udev* (*newContext)(void);
  udev* (*unrefContext)(udev*);
  udev_enumerate* (*newEnumerate)(udev*);
  udev_enumerate* (*unrefEnumerate)(udev_enumerate*);
  int (*addMatchSubsystem)(udev_enumerate*, const char*);
  int (*scanDevices)(udev_enumerate*);
  udev_list_entry* (*firstEntry)(udev_enumerate*);
  udev_list_entry* (*nextEntry)(udev_list_entry*);
  const char* (*entryName)(udev_list_entry*);
  udev_device* (*deviceFromSyspath)(udev*, const char*);
  udev_device* (*unrefDevice)(udev_device*);
  const char* (*deviceNode)(udev_device*);
};
