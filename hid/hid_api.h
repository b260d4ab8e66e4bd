#pragma once
// The HID access layer: eighteen operations with C linkage, exported by name
// from the executable. Enumeration with a per-path cache of descriptions, and
// open devices that move input, output and feature reports.
//
// Conventions: lengths count bytes (maxlen counts wide characters); failures
// give -1 or null. The first byte of a buffer given to hid_write,
// hid_send_feature_report and hid_get_feature_report is the report number
// (0 for a device without numbered reports). Wide text is wchar_t (32 bits on
// Linux). Not thread-safe: the host calls it from the main thread only.

#include <stddef.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

struct hid_device_info {
  char* path;                    // opaque; the cache key and hid_open_path's argument
  unsigned short vendor_id;
  unsigned short product_id;
  wchar_t* serial_number;        // null when the device gave none
  unsigned short release_number;
  wchar_t* manufacturer_string;  // null when the device gave none
  wchar_t* product_string;       // null when the device gave none
  unsigned short usage_page;     // of the top-level collection; 0 when unknown
  unsigned short usage;          // of the top-level collection; 0 when unknown
  int interface_number;          // -1 when the device has none
  struct hid_device_info* next;
};

typedef struct hid_device_ hid_device;

// Enumeration (strings of returned lists belong to the cache: never free them).
int hid_init(void);
int hid_exit(void);
struct hid_device_info* hid_enumerate(unsigned short vendor_id, unsigned short product_id);
void hid_free_enumeration(struct hid_device_info* devices);

// Open devices.
hid_device* hid_open(unsigned short vendor_id, unsigned short product_id, const wchar_t* serial_number);
hid_device* hid_open_path(const char* path);
int hid_write(hid_device* device, const unsigned char* data, size_t length);
// milliseconds < 0 waits without limit; 0 when no report arrived in time.
int hid_read_timeout(hid_device* device, unsigned char* data, size_t length, int milliseconds);
int hid_read(hid_device* device, unsigned char* data, size_t length);
int hid_set_nonblocking(hid_device* device, int nonblock);
int hid_send_feature_report(hid_device* device, const unsigned char* data, size_t length);
int hid_get_feature_report(hid_device* device, unsigned char* data, size_t length);
void hid_close(hid_device* device);
int hid_get_manufacturer_string(hid_device* device, wchar_t* string, size_t maxlen);
int hid_get_product_string(hid_device* device, wchar_t* string, size_t maxlen);
int hid_get_serial_number_string(hid_device* device, wchar_t* string, size_t maxlen);
int hid_get_indexed_string(hid_device* device, int string_index, wchar_t* string, size_t maxlen);
const wchar_t* hid_error(hid_device* device);

#ifdef __cplusplus
}
#endif
