#include "watch/device_watch.h"

#include <exception>

#include "channel/log.h"

void DeviceWatch::runWatch(const DeviceEventSink& sink, const std::function<void()>& watch) {
  std::string reason;
  try {
    watch();
    return;
  } catch (const std::exception& e) {
    reason = e.what();
  }
  // Set before the page hears of it: a start it sends on the event must
  // find this watcher over and make a new one.
  failed_ = true;
  logRecord("Device watch ended: " + reason);
  try {
    sink("deviceWatchError", Json::Value(), Json::Value(reason));
  } catch (const std::exception& e) {
    logRecord(std::string("Device watch: cannot report its end: ") + e.what());
  }
}
