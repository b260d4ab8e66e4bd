#pragma once
// The concrete host: the command table, the tables of open HID devices and
// serial ports, the host commands "version" and "reset", and events.
//
// Device tables are keyed by the name exactly as the browser sent it when it
// opened the device (byte-wise, case-sensitive). Main thread only, except
// sendEvent and sendEventData, which serial I/O threads, the threads of
// receiving HID devices and the device watcher's thread call, and the
// writer, which receiving HID devices write their events through.

#include <cstddef>
#include <map>
#include <memory>
#include <string>

#include <boost/shared_ptr.hpp>
#include <json/value.h>

#include "platform/device_lock_table.h"
#include "watch/device_watch.h"
#include "host/native_message_host.h"

class KorvaneHIDDeviceNMH;
class KorvaneSerialDeviceNMH;

class KorvaneNativeMessageHost : public NativeMessageHost, public KorvaneDevicePluginCore {
 public:
  // How many devices of each kind may be open at once. Each serial port holds
  // a thread and a descriptor; hidraw itself has 64 device numbers for the
  // whole system.
  static constexpr std::size_t kMaxOpenSerialPorts = 64;
  static constexpr std::size_t kMaxOpenHidDevices = 32;

  explicit KorvaneNativeMessageHost(int inputFd = 0, int outputFd = 1);
  ~KorvaneNativeMessageHost();

  // Writes the event [name, device, data] as one frame. Any thread.
  void sendEvent(const std::string& name, const std::string& device, const std::string& data);
  // Writes the event [name, device, base64 of the bytes], encoding straight
  // into the frame. Any thread.
  void sendBytesEvent(const std::string& name, const std::string& device, const unsigned char* bytes,
                      std::size_t count);
  // Writes the event [name, device, data] with any JSON value as the device
  // (a name, or null for an event of no device) and as the data (an object,
  // null). Any thread.
  void sendEventData(const std::string& name, const Json::Value& device, const Json::Value& data);

  // Empty pointers when the name was never opened; nothing is changed.
  boost::shared_ptr<KorvaneHIDDeviceNMH> findHIDDevice(const std::string& path);
  boost::shared_ptr<KorvaneSerialDeviceNMH> findSerialDevice(const std::string& name);

 private:
  void registerCommand(const std::string& name, Json::Value (KorvaneNativeMessageHost::*handler)(const Json::Value&));

  Json::Value reset(const Json::Value& call);
  Json::Value version(const Json::Value& call);

  // Serial ports (serial/serial_commands.cpp).
  Json::Value serialList(const Json::Value& call);
  Json::Value serialOpenRaw(const Json::Value& call);
  Json::Value serialSendRaw(const Json::Value& call);
  Json::Value serialClose(const Json::Value& call);
  Json::Value serialIsOpen(const Json::Value& call);
  Json::Value serialRecvStart(const Json::Value& call);
  Json::Value serialListDetails(const Json::Value& call);
  // The control signals (serial/serial_signal_commands.cpp).
  Json::Value serialSetSignals(const Json::Value& call);
  Json::Value serialGetSignals(const Json::Value& call);
  bool openSerialPort(const std::string& name, const Json::Value& options);
  bool isSerialDeviceOpen(const std::string& deviceId) const;
  void beginClosingSerialPorts();

  // HID commands, defined in hid/hid_commands.cpp.
  Json::Value hidList(const Json::Value& call);
  Json::Value hidDeviceIds(const Json::Value& call);
  Json::Value hidAccess(const Json::Value& call);
  Json::Value hidOpenRaw(const Json::Value& call);
  Json::Value readRaw(const Json::Value& call);
  Json::Value writeRaw(const Json::Value& call);
  Json::Value setNonblocking(const Json::Value& call);
  Json::Value sendFeatureReportRaw(const Json::Value& call);
  Json::Value getFeatureReportRaw(const Json::Value& call);
  Json::Value close(const Json::Value& call);
  bool openHidDevice(const std::string& path);
  bool isHidDeviceOpen(const std::string& deviceId) const;

  // Collections, and reports of any declared length by number, for a page's
  // HID interface (host/hid_report_commands.cpp).
  Json::Value hidCollections(const Json::Value& call);
  Json::Value hidSendReport(const Json::Value& call);
  Json::Value hidSendFeatureReport(const Json::Value& call);
  Json::Value hidReceiveFeatureReport(const Json::Value& call);

  // Input reports pushed as events, and what became of them, defined in
  // host/hid_recv_commands.cpp.
  Json::Value hidRecvStart(const Json::Value& call);
  Json::Value hidRecvStop(const Json::Value& call);
  Json::Value hidRecvCounts(const Json::Value& call);

  // Devices plugged in and unplugged as events, defined in host/device_watch_commands.cpp.
  Json::Value deviceWatchStart(const Json::Value& call);
  Json::Value deviceWatchStop(const Json::Value& call);

  // Declared in this order so that HID devices are closed before serial ports.
  std::map<std::string, boost::shared_ptr<KorvaneSerialDeviceNMH>> serialDevices;
  std::map<std::string, boost::shared_ptr<KorvaneHIDDeviceNMH>> hidDevices;
  // Set while the page watches devices; stopped first when the host ends.
  std::unique_ptr<DeviceWatch> deviceWatch;
};
