#include "host/device_lock_table.h"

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

void KorvaneDevicePluginCore::lockDevice(const std::string& name, KorvaneDevicePluginCore* owner) {
  lockedDevices()[upperCaseDeviceName(name)] = owner;
}

void KorvaneDevicePluginCore::unlockDevice(const std::string& name) {
  lockedDevices().erase(upperCaseDeviceName(name));
}

bool KorvaneDevicePluginCore::isDeviceLocked(const std::string& name) {
  return lockedDevices().count(upperCaseDeviceName(name)) != 0;
}

void KorvaneDevicePluginCore::unlockAllDevices(KorvaneDevicePluginCore* owner) {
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
