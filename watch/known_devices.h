#pragma once
// The devices of one kind that a watching page knows of: those present when
// it started watching and those it has been told of since, by path, each with
// the identity of the device behind the path (on Linux its sysfs path, which
// is new for every device plugged in, while /dev/hidraw3 is handed on).
// Turns the platform's additions and removals into the page's events so that
// the page hears of a device's removal only after it could know the device,
// never twice of one device, and, after a path passes from one device to
// another, of the first one's removal before the second one's addition.
//
// One object per kind; used by the watcher's thread only.

#include <functional>
#include <map>
#include <optional>
#include <string>

#include <json/value.h>

#include "watch/device_watch.h"

class KnownDevices {
 public:
  // Path to identity.
  typedef std::map<std::string, std::string> Devices;
  // The data of the added event of the device at a path with an identity;
  // none when it is not to be reported (it has gone already, or its entry
  // cannot be made).
  typedef std::function<std::optional<Json::Value>(const std::string& path, const std::string& identity)> Describe;

  KnownDevices(const char* addedEvent, const char* removedEvent, const DeviceEventSink& sink);

  // The devices present when watching starts: known, and no event.
  void assume(const Devices& present) { known_ = present; }

  // The platform reported a device added, or removed.
  void added(const std::string& path, const std::string& identity, const Describe& describe);
  void removed(const std::string& path, const std::string& identity);

  // The devices the page knows now: for matching a platform's spelling of a
  // path (Windows compares paths without letter case) to the page's.
  const Devices& known() const { return known_; }

  // After the platform lost events: the events that take the page from what
  // it knows to the devices `present` now, removals first.
  void resync(const Devices& present, const Describe& describe);

 private:
  void sendRemoved(const std::string& path);

  const std::string addedEvent_;
  const std::string removedEvent_;
  const DeviceEventSink sink_;
  Devices known_;
};
