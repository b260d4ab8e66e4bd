#include "platform/device_lock_table.h"

std::string upperCaseDeviceName(const std::string& name) {
  std::string upper = name;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

std::map<std::string, KorvaneDevicePluginCore*>& KorvaneDevicePluginCore::lockedDevices() {
  // Built on first use and never destroyed, so it outlives every host.
  static auto* table = new std::map<std::string, KorvaneDevicePluginCore*>();
  return *table;
}

std::mutex& KorvaneDevicePluginCore::lockedDevicesMutex() {
  // Never destroyed either: a host's destructor may run during static destruction.
  static auto* mutex = new std::mutex();
  return *mutex;
}

void KorvaneDevicePluginCore::lockDevice(const std::string& name, KorvaneDevicePluginCore* owner) {
  std::lock_guard<std::mutex> guard(lockedDevicesMutex());
  lockedDevices()[upperCaseDeviceName(name)] = owner;
}

void KorvaneDevicePluginCore::unlockDevice(const std::string& name) {
  std::lock_guard<std::mutex> guard(lockedDevicesMutex());
  lockedDevices().erase(upperCaseDeviceName(name));
}

bool KorvaneDevicePluginCore::isDeviceLocked(const std::string& name) {
  std::lock_guard<std::mutex> guard(lockedDevicesMutex());
  return lockedDevices().count(upperCaseDeviceName(name)) != 0;
}

void KorvaneDevicePluginCore::unlockAllDevices(KorvaneDevicePluginCore* owner) {
  std::lock_guard<std::mutex> guard(lockedDevicesMutex());
  auto& table = lockedDevices();
  for (auto entry = table.begin(); entry != table.end();) {
    if (entry->second == owner) {
      entry = table.erase(entry);
    } else {
      ++entry;
    }
  }
}

KorvaneDevicePluginCore::~KorvaneDevicePluginCore() { unlockAllDevices(this); }
