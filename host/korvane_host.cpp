#include "host/korvane_host.h"

#include <boost/bind/bind.hpp>

KorvaneNativeMessageHost::KorvaneNativeMessageHost(int inputFd, int outputFd)
    : NativeMessageHost(inputFd, outputFd) {
  registerCommand("hid_list", &KorvaneNativeMessageHost::hidList);
  registerCommand("hid_open_raw", &KorvaneNativeMessageHost::hidOpenRaw);
  registerCommand("serial_list", &KorvaneNativeMessageHost::serialList);
  registerCommand("serial_open_raw", &KorvaneNativeMessageHost::serialOpenRaw);
  registerCommand("reset", &KorvaneNativeMessageHost::reset);
  registerCommand("version", &KorvaneNativeMessageHost::version);
  registerCommand("serial_send_raw", &KorvaneNativeMessageHost::serialSendRaw);
  registerCommand("serial_close", &KorvaneNativeMessageHost::serialClose);
  registerCommand("serial_is_open", &KorvaneNativeMessageHost::serialIsOpen);
  registerCommand("serial_recv_start", &KorvaneNativeMessageHost::serialRecvStart);
  registerCommand("read_raw", &KorvaneNativeMessageHost::readRaw);
  registerCommand("write_raw", &KorvaneNativeMessageHost::writeRaw);
  registerCommand("set_nonblocking", &KorvaneNativeMessageHost::setNonblocking);
  registerCommand("send_feature_report_raw", &KorvaneNativeMessageHost::sendFeatureReportRaw);
  registerCommand("get_feature_report_raw", &KorvaneNativeMessageHost::getFeatureReportRaw);
  registerCommand("close", &KorvaneNativeMessageHost::close);
  registerCommand("hid_recv_start", &KorvaneNativeMessageHost::hidRecvStart);
  registerCommand("hid_recv_stop", &KorvaneNativeMessageHost::hidRecvStop);
  registerCommand("hid_recv_counts", &KorvaneNativeMessageHost::hidRecvCounts);
  registerCommand("serial_list_details", &KorvaneNativeMessageHost::serialListDetails);
  registerCommand("serial_set_signals", &KorvaneNativeMessageHost::serialSetSignals);
  registerCommand("serial_get_signals", &KorvaneNativeMessageHost::serialGetSignals);
  registerCommand("device_watch_start", &KorvaneNativeMessageHost::deviceWatchStart);
  registerCommand("device_watch_stop", &KorvaneNativeMessageHost::deviceWatchStop);
  registerCommand("hid_device_ids", &KorvaneNativeMessageHost::hidDeviceIds);
  registerCommand("hid_access", &KorvaneNativeMessageHost::hidAccess);
  registerCommand("hid_collections", &KorvaneNativeMessageHost::hidCollections);
  registerCommand("hid_send_report", &KorvaneNativeMessageHost::hidSendReport);
  registerCommand("hid_send_feature_report", &KorvaneNativeMessageHost::hidSendFeatureReport);
  registerCommand("hid_receive_feature_report", &KorvaneNativeMessageHost::hidReceiveFeatureReport);
  // Answered from memory, or only handed to a port's I/O thread.
  commandsThatNeverWait = {"version", "reset", "serial_send_raw", "serial_recv_start", "serial_is_open",
                           "hid_recv_counts"};
}

// The device watcher stops first, so no device event comes once the devices
// close. Members go next (HID devices, then serial ports, each closing and
// unlocking itself), then the base destructor drops any lock this host still owns.
KorvaneNativeMessageHost::~KorvaneNativeMessageHost() {
  deviceWatch.reset();
  beginClosingSerialPorts();
}

void KorvaneNativeMessageHost::registerCommand(
    const std::string& name, Json::Value (KorvaneNativeMessageHost::*handler)(const Json::Value&)) {
  commands[name] = boost::bind(handler, this, boost::placeholders::_1);
}

void KorvaneNativeMessageHost::sendEvent(const std::string& name, const std::string& device,
                                         const std::string& data) {
  writer.writeEvent(name, device, data);
}

void KorvaneNativeMessageHost::sendBytesEvent(const std::string& name, const std::string& device,
                                              const unsigned char* bytes, std::size_t count) {
  writer.writeBytesEvent(name, device, bytes, count);
}

// Device events are few: the array is built as a value, with the same bytes.
void KorvaneNativeMessageHost::sendEventData(const std::string& name, const Json::Value& device,
                                             const Json::Value& data) {
  Json::Value event(Json::arrayValue);
  event.append(name);
  event.append(device);
  event.append(data);
  writer.writeMessage(event);
}

boost::shared_ptr<KorvaneHIDDeviceNMH> KorvaneNativeMessageHost::findHIDDevice(const std::string& path) {
  const auto entry = hidDevices.find(path);
  return entry == hidDevices.end() ? boost::shared_ptr<KorvaneHIDDeviceNMH>() : entry->second;
}

boost::shared_ptr<KorvaneSerialDeviceNMH> KorvaneNativeMessageHost::findSerialDevice(const std::string& name) {
  const auto entry = serialDevices.find(name);
  return entry == serialDevices.end() ? boost::shared_ptr<KorvaneSerialDeviceNMH>() : entry->second;
}

// Releases this host's locks only: open devices stay open and usable.
Json::Value KorvaneNativeMessageHost::reset(const Json::Value&) {
  unlockAllDevices(this);
  return Json::Value();
}

Json::Value KorvaneNativeMessageHost::version(const Json::Value&) { return Json::Value("2.1.2.1"); }
