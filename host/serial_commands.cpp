// The serial commands of KorvaneNativeMessageHost: "serial_list",
// "serial_list_details", "serial_open_raw", "serial_send_raw", "serial_recv_start", "serial_is_open"
// and "serial_close". A port is named by the text the browser opened it with,
// byte for byte; that text is also element 1 of every event of the port.

#include <exception>
#include <string>

#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>

#include "channel/json_convert.h"
#include "host/korvane_host.h"
#include "channel/log.h"
#include "serial/serial_device_nmh.h"
#include "serial/serial_options.h"
#include "serial/serial_port_list.h"

Json::Value KorvaneNativeMessageHost::serialList(const Json::Value&) {
  Json::Value ports(Json::arrayValue);
  for (const std::string& port : listSerialPorts()) ports.append(port);
  return ports;
}

// One object per port of "serial_list", in the same order.
Json::Value KorvaneNativeMessageHost::serialListDetails(const Json::Value&) {
  Json::Value ports(Json::arrayValue);
  for (const SerialPortDetails& port : listSerialPortDetails()) {
    Json::Value details(Json::objectValue);
    details["path"] = port.path;
    details["vendor_id"] = Json::Value(static_cast<Json::UInt>(port.vendorId));
    details["product_id"] = Json::Value(static_cast<Json::UInt>(port.productId));
    details["serial_number"] = port.serialNumber;
    details["manufacturer"] = port.manufacturer;
    details["product"] = port.product;
    details["interface_number"] = Json::Value(port.interfaceNumber);
    details["driver"] = port.driver;
    ports.append(details);
  }
  return ports;
}

// true when the port opened with its options, false when it did not, null when
// the name is already open (whatever that port's state).
Json::Value KorvaneNativeMessageHost::serialOpenRaw(const Json::Value& call) {
  const std::string name = toText(call[1]);
  if (findSerialDevice(name)) return Json::Value();
  try {
    return openSerialPort(name, call[2]);
  } catch (const std::exception& e) {
    // Out of memory or threads, say: the page learns that this port did not
    // open, as for any other reason.
    logRecord("Cannot open serial port " + printableText(name) + ": " + e.what());
    const auto entry = serialDevices.find(name);
    if (entry != serialDevices.end()) {
      entry->second->close();
      serialDevices.erase(entry);
    }
    return false;
  }
}

bool KorvaneNativeMessageHost::openSerialPort(const std::string& name, const Json::Value& options) {
  // Each port holds two threads and five descriptors (on Linux).
  if (serialDevices.size() >= kMaxOpenSerialPorts) {
    logRecord("Cannot open serial port " + printableText(name) + ": " + std::to_string(kMaxOpenSerialPorts) +
              " serial ports are open already");
    return false;
  }
  const auto device = boost::make_shared<KorvaneSerialDeviceNMH>();
  // A failed open reports to onError while the handlers are still empty: no event.
  if (!device->open(name, [this](const std::string& id) { return isSerialDeviceOpen(id); })) return false;
  serialDevices[name] = device;
  lockDevice(name, this);

  try {
    device->applyOptions(readSerialOptions(options));
  } catch (const std::exception& e) {
    // Unconvertible or out-of-range values and settings the driver refuses:
    // a port without the settings the page asked for, or without its events,
    // must not stay open.
    logRecord("Cannot apply the options of serial port " + name + ": " + e.what());
    device->close();
    serialDevices.erase(name);
    return false;
  }

  using boost::placeholders::_1;
  using boost::placeholders::_2;
  device->errorHandler = boost::bind(&KorvaneNativeMessageHost::sendEvent, this, std::string("serialError"), name, _1);
  device->recvHandler =
      boost::bind(&KorvaneNativeMessageHost::sendBytesEvent, this, std::string("serialRecv"), name, _1, _2);
  return true;
}

// A port that has failed holds its device no more.
bool KorvaneNativeMessageHost::isSerialDeviceOpen(const std::string& deviceId) const {
  for (const auto& entry : serialDevices) {
    if (entry.second->isOpen() && entry.second->deviceId() == deviceId) return true;
  }
  return false;
}

Json::Value KorvaneNativeMessageHost::serialSendRaw(const Json::Value& call) {
  const boost::shared_ptr<KorvaneSerialDeviceNMH> device = findSerialDevice(toText(call[1]));
  // The payload of an unknown port is not looked at.
  if (!device) return Json::Value();
  const Json::Value& payload = call[2];
  const char* begin = nullptr;
  const char* end = nullptr;
  // Decoded where the parser left it: payloads run up to the 1 MiB frame.
  if (payload.isString() && payload.getString(&begin, &end)) {
    device->send(begin, static_cast<std::size_t>(end - begin));
  } else {
    device->send(toText(payload));
  }
  return Json::Value();
}

Json::Value KorvaneNativeMessageHost::serialRecvStart(const Json::Value& call) {
  const boost::shared_ptr<KorvaneSerialDeviceNMH> device = findSerialDevice(toText(call[1]));
  if (device) device->recvStart();
  return Json::Value();
}

Json::Value KorvaneNativeMessageHost::serialIsOpen(const Json::Value& call) {
  const boost::shared_ptr<KorvaneSerialDeviceNMH> device = findSerialDevice(toText(call[1]));
  return device && device->isOpen();
}

// Returns after the port's I/O thread has ended, so this reply follows every
// event of the port, a report of bytes the close had to drop included.
Json::Value KorvaneNativeMessageHost::serialClose(const Json::Value& call) {
  const std::string name = toText(call[1]);
  const boost::shared_ptr<KorvaneSerialDeviceNMH> device = findSerialDevice(name);
  if (device) {
    device->close();
    serialDevices.erase(name);
  }
  return Json::Value();
}

// Every port writes out what it has queued at once, not one after another,
// so that the host ends within one close deadline.
void KorvaneNativeMessageHost::beginClosingSerialPorts() {
  for (const auto& entry : serialDevices) entry.second->beginClose(KorvaneSerialDeviceCore::DropReport::logOnly);
}
