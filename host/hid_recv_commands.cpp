// The two HID commands that push input reports to the page as events:
// "hid_recv_start" and "hid_recv_stop". Like the other HID commands they
// answer null for a path never opened; otherwise true while the device is
// open and false once it is closed (a failed read, or an unplug while
// receiving).

#include <boost/bind/bind.hpp>

#include "hid/korvane_hid_device.h"
#include "channel/json_convert.h"
#include "host/korvane_host.h"

// Every input report becomes ["hidRecv", path, base64]; a failed read
// ["hidError", path, text] once. Element 1 of both is the path byte for byte
// as the page opened the device.
Json::Value KorvaneNativeMessageHost::hidRecvStart(const Json::Value& call) {
  const std::string path = toText(call[1]);
  const auto device = findHIDDevice(path);
  if (!device) return Json::Value();
  using boost::placeholders::_1;
  return device->startReceiving(
      boost::bind(&KorvaneNativeMessageHost::sendEvent, this, std::string("hidRecv"), path, _1),
      boost::bind(&KorvaneNativeMessageHost::sendEvent, this, std::string("hidError"), path, _1));
}

// Returns after the device's pump has ended, so no "hidRecv" of the device
// follows this reply.
Json::Value KorvaneNativeMessageHost::hidRecvStop(const Json::Value& call) {
  const auto device = findHIDDevice(toText(call[1]));
  if (!device) return Json::Value();
  return device->stopReceiving();
}
