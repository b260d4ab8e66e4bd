#include "hid/hid_list_entry.h"

#include "hid/hid_device_description.h"
#include "hid/hid_enumeration_cache.h"
#include "platform/device_lock_table.h"

Json::Value hidListEntry(const hid_device_info& device) {
  const bool locked = device.path != nullptr && KorvaneDevicePluginCore::isDeviceLocked(device.path);
  return describeHIDDevice(device, locked);
}

std::optional<Json::Value> hidListEntryOf(const PresentHidInterface& interface) {
  const hid_device_info* record = HidEnumerationCache::instance().find(
      interface.path, interface.identity,
      [&](HidInterfaceFacts& facts) { return readHidInterfaceFacts(interface, facts); });
  if (record == nullptr) return std::nullopt;
  return hidListEntry(*record);
}
