#pragma once
// The per-path cache of interface descriptions behind hid_enumerate. Records
// are read once per device and kept: lists hand out pointers to the cache's
// strings, which stay valid until the process ends. An entry is read again
// only when a different device has taken its path (identity changed); the
// record it replaces is kept alive, so strings handed out earlier stay valid.
//
// Threads: the main thread enumerates, and the device watcher's thread looks
// up each device plugged in, so that its event and "hid_list" share one
// record. find() takes the cache's lock for its lookups, not while it reads a
// device; a record never changes once made, so the pointers it returns are
// read without the lock.

#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "hid/hid_api.h"
#include "hid/hid_platform.h"

class HidEnumerationCache {
 public:
  using FactsReader = std::function<bool(HidInterfaceFacts&)>;

  // The record of `path` read from the device named `identity`: the cached one,
  // or one built now from `readFacts` (called without the cache's lock: two
  // threads that meet a new device at once may both read it, and share the
  // record made first). Null when the facts cannot be read.
  const hid_device_info* find(const std::string& path, const std::string& identity, const FactsReader& readFacts);

  // The process-wide cache.
  static HidEnumerationCache& instance();

 private:
  // Owns one record's path and strings.
  struct Record {
    std::string identity;
    std::string path;
    std::unique_ptr<std::wstring> serialNumber, manufacturer, product;
    hid_device_info info{};
  };

  const hid_device_info* findKnown(const std::string& path, const std::string& identity);
  static std::unique_ptr<Record> makeRecord(const std::string& path, const std::string& identity,
                                            const HidInterfaceFacts& facts);

  std::mutex mutex_;  // guards byPath_ and records_
  std::map<std::string, Record*> byPath_;
  std::list<std::unique_ptr<Record>> records_;  // every record ever made, current or replaced
};
