#include "watch/known_devices.h"

#include <exception>
#include <iterator>

#include "channel/log.h"

KnownDevices::KnownDevices(const char* addedEvent, const char* removedEvent, const DeviceEventSink& sink)
    : addedEvent_(addedEvent), removedEvent_(removedEvent), sink_(sink) {}

void KnownDevices::added(const std::string& path, const std::string& identity, const Describe& describe) {
  const auto known = known_.find(path);
  // The same device again: present when watching started, or an event
  // repeated (writing "add" to a device's uevent file in sysfs repeats it).
  if (known != known_.end() && known->second == identity) return;
  std::optional<Json::Value> data;
  try {
    data = describe(path, identity);
  } catch (const std::exception& e) {
    // A device string that is not valid Unicode, say: "hid_list" fails the
    // same way, and the other devices must still be reported.
    logRecord("Device watch: cannot report device " + printableText(path) + ": " + e.what());
  }
  if (!data) return;
  // Another device holds the path now, so the earlier one has gone: its
  // removal was lost. (An "add" of a device that has gone again changes
  // nothing: it was never reported, and the path's device is still there.)
  if (known != known_.end()) sendRemoved(path);
  known_[path] = identity;
  sink_(addedEvent_, path, *data);
}

void KnownDevices::removed(const std::string& path, const std::string& identity) {
  const auto known = known_.find(path);
  // A device the page never heard of, or the removal of a path's earlier
  // device that arrives after a listing already showed the next one.
  if (known == known_.end() || known->second != identity) return;
  sendRemoved(path);
}

void KnownDevices::resync(const Devices& present, const Describe& describe) {
  for (auto known = known_.begin(); known != known_.end();) {
    const auto now = present.find(known->first);
    const auto next = std::next(known);
    if (now == present.end() || now->second != known->second) sendRemoved(known->first);
    known = next;
  }
  for (const auto& [path, identity] : present) added(path, identity, describe);
}

void KnownDevices::sendRemoved(const std::string& path) {
  // A copy: `path` may be the key that erase() destroys.
  const std::string gone = path;
  known_.erase(gone);
  sink_(removedEvent_, gone, Json::Value());
}
