#pragma once
// The process-wide table of device names held open, keyed by the name in upper
// case (ASCII letters only), valued by the owner that opened the device.
// "hid_list" reports a device as locked when its name is in here.
// The main thread opens and closes devices; the device watcher's thread asks
// isDeviceLocked for the entries of devices plugged in, so every operation
// takes the table's lock.

#include <map>
#include <mutex>
#include <string>

class KorvaneDevicePluginCore {
 public:
  static void lockDevice(const std::string& name, KorvaneDevicePluginCore* owner);
  static void unlockDevice(const std::string& name);
  static bool isDeviceLocked(const std::string& name);
  static void unlockAllDevices(KorvaneDevicePluginCore* owner);

 protected:
  KorvaneDevicePluginCore() = default;
  // Releases every lock this owner still holds.
  ~KorvaneDevicePluginCore();

 private:
  static std::map<std::string, KorvaneDevicePluginCore*>& lockedDevices();
  static std::mutex& lockedDevicesMutex();
};

// Each byte from 'a' to 'z' becomes its capital; every other byte stays.
std::string upperCaseDeviceName(const std::string& name);
