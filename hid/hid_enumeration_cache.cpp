#include "hid/hid_enumeration_cache.h"

#include "platform/wide_text.h"

namespace {

std::unique_ptr<std::wstring> wideOrNone(const std::optional<std::string>& text) {
  return text ? std::make_unique<std::wstring>(wideFromUtf8(*text)) : nullptr;
}

wchar_t* textOf(const std::unique_ptr<std::wstring>& text) { return text ? &(*text)[0] : nullptr; }

}  // namespace

HidEnumerationCache& HidEnumerationCache::instance() {
  // Never destroyed: strings handed out must outlive every other static object.
  static HidEnumerationCache* cache = new HidEnumerationCache;
  return *cache;
}

const hid_device_info* HidEnumerationCache::find(const std::string& path, const std::string& identity,
                                                 const FactsReader& readFacts) {
  if (const hid_device_info* known = findKnown(path, identity)) return known;
  // Read without the lock: a device's strings take long on Bluetooth and on
  // a device being removed, and the other thread's lookups of other devices
  // must not wait for them.
  HidInterfaceFacts facts;
  if (!readFacts(facts)) return nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  // Another thread that met the device meanwhile made its record first: one
  // record for both, so that both hand out the same strings.
  auto found = byPath_.find(path);
  if (found != byPath_.end() && found->second->identity == identity) return &found->second->info;
  records_.push_back(makeRecord(path, identity, facts));
  Record* record = records_.back().get();
  byPath_[path] = record;
  return &record->info;
}

const hid_device_info* HidEnumerationCache::findKnown(const std::string& path, const std::string& identity) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = byPath_.find(path);
  return found != byPath_.end() && found->second->identity == identity ? &found->second->info : nullptr;
}

std::unique_ptr<HidEnumerationCache::Record> HidEnumerationCache::makeRecord(const std::string& path,
                                                                             const std::string& identity,
                                                                             const HidInterfaceFacts& facts) {
  auto record = std::make_unique<Record>();
  record->identity = identity;
  record->path = path;
  record->serialNumber = wideOrNone(facts.serialNumber);
  record->manufacturer = wideOrNone(facts.manufacturer);
  record->product = wideOrNone(facts.product);
  hid_device_info& info = record->info;
  info.path = &record->path[0];
  info.vendor_id = facts.vendorId;
  info.product_id = facts.productId;
  info.serial_number = textOf(record->serialNumber);
  info.release_number = facts.releaseNumber;
  info.manufacturer_string = textOf(record->manufacturer);
  info.product_string = textOf(record->product);
  info.usage_page = facts.usagePage;
  info.usage = facts.usage;
  info.interface_number = facts.interfaceNumber;
  info.next = nullptr;
  return record;
}
