// Enumeration side of the HID layer: listing, filtering and the cache. The
// platform lists the interfaces and reads their facts (hid_platform.h).

#include <cwchar>
#include <new>

#include "hid/hid_api.h"
#include "hid/hid_enumeration_cache.h"
#include "hid/hid_platform.h"

namespace {

// Whether the platform's HID library is bound (hid_init until hid_exit).
bool initialized = false;

// An id of 0 is a wildcard: (0, 5) keeps product 5 of every vendor, and (0, 0) keeps everything.
bool passesFilter(const PresentHidInterface& interface, unsigned short vendorId, unsigned short productId) {
  return (vendorId == 0 || vendorId == interface.vendorId) && (productId == 0 || productId == interface.productId);
}

// A null serialNumber accepts any device; otherwise the match is exact and case-sensitive, and a
// device without a serial string fails it.
bool serialMatches(const hid_device_info& info, const wchar_t* serialNumber) {
  return serialNumber == nullptr || (info.serial_number != nullptr && std::wcscmp(info.serial_number, serialNumber) == 0);
}

}  // namespace

extern "C" {

int hid_init(void) {
  // Repeated calls bind nothing again; a failed bind leaves the flag false, so the next call
  // retries.
  if (initialized) return 0;
  if (!bindHidLibrary()) return -1;
  initialized = true;
  return 0;
}

// The cache is left alone, so strings in lists already handed out stay valid.
int hid_exit(void) {
  releaseHidLibrary();
  initialized = false;
  return 0;
}

// Null means either no match or a failed initialization.
struct hid_device_info* hid_enumerate(unsigned short vendor_id, unsigned short product_id) {
  if (!initialized && hid_init() != 0) return nullptr;
  HidEnumerationCache& cache = HidEnumerationCache::instance();
  hid_device_info* head = nullptr;
  // Points at the link to fill next, so nodes keep the listing's order and the first needs no
  // special case.
  hid_device_info** tail = &head;
  for (const PresentHidInterface& interface : listPresentHidInterfaces()) {
    if (!passesFilter(interface, vendor_id, product_id)) continue;
    // The lambda runs only when the cache has no record for this path and identity.
    const hid_device_info* cached = cache.find(interface.path, interface.identity, [&](HidInterfaceFacts& facts) {
      return readHidInterfaceFacts(interface, facts);
    });
    if (cached == nullptr) continue;  // gone since it was listed
    // A shallow copy: the node is the caller's, its strings stay shared.
    hid_device_info* node = new (std::nothrow) hid_device_info(*cached);
    // Out of memory, the nodes linked so far are still returned.
    if (node == nullptr) break;
    node->next = nullptr;
    *tail = node;
    tail = &node->next;
  }
  return head;
}

void hid_free_enumeration(struct hid_device_info* devices) {
  while (devices != nullptr) {
    hid_device_info* next = devices->next;
    delete devices;  // the strings belong to the cache
    devices = next;
  }
}

hid_device* hid_open(unsigned short vendor_id, unsigned short product_id, const wchar_t* serial_number) {
  hid_device_info* devices = hid_enumerate(vendor_id, product_id);
  hid_device* device = nullptr;
  for (hid_device_info* info = devices; info != nullptr; info = info->next) {
    // Ids are compared exactly here, so 0 is no wildcard as it is in hid_enumerate. Only the first
    // match is tried, even if opening it fails.
    if (info->vendor_id != vendor_id || info->product_id != product_id || !serialMatches(*info, serial_number)) continue;
    if (info->path != nullptr) device = hid_open_path(info->path);
    break;
  }
  hid_free_enumeration(devices);
  return device;
}

}  // extern "C"
