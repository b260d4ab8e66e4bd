// The eight HID commands of the host. Each converts element 1 (the path)
// first and, for a path it does not know, answers null without converting the
// rest, so a bad argument can never touch a device or a lock.

#include <exception>
#include <memory>

#include <boost/make_shared.hpp>

#include "hid/hid_api.h"
#include "hid/hid_list_entry.h"
#include "hid/hid_platform.h"
#include "hid/korvane_hid_device.h"
#include "channel/json_convert.h"
#include "host/korvane_host.h"
#include "channel/log.h"

namespace {

struct EnumerationDeleter {
  void operator()(hid_device_info* devices) const { hid_free_enumeration(devices); }
};
typedef std::unique_ptr<hid_device_info, EnumerationDeleter> Enumeration;

// Only the low 16 bits of a vendor or product number count; 0 matches any.
unsigned short deviceNumber(const Json::Value& argument) {
  return static_cast<unsigned short>(toUnsigned(argument) & 0xFFFFu);
}

// null, [] and {} all mean "no timeout".
bool isAbsent(const Json::Value& argument) { return argument.empty(); }

}  // namespace

Json::Value KorvaneNativeMessageHost::hidList(const Json::Value& call) {
  const unsigned short vendor = deviceNumber(call[1]);
  const unsigned short product = deviceNumber(call[2]);
  Json::Value descriptions(Json::arrayValue);
  const Enumeration devices(hid_enumerate(vendor, product));
  for (const hid_device_info* device = devices.get(); device != nullptr; device = device->next) {
    descriptions.append(hidListEntry(*device));
  }
  return descriptions;
}

// For each path "hid_list" gives with the same filter, the text that names
// the physical device it belongs to: paths with equal texts are collections
// of one device. A path whose device cannot be told any more (it has gone
// since it was listed) is left out.
Json::Value KorvaneNativeMessageHost::hidDeviceIds(const Json::Value& call) {
  const unsigned short vendor = deviceNumber(call[1]);
  const unsigned short product = deviceNumber(call[2]);
  Json::Value ids(Json::objectValue);
  const Enumeration devices(hid_enumerate(vendor, product));
  for (const hid_device_info* device = devices.get(); device != nullptr; device = device->next) {
    if (device->path == nullptr) continue;
    const std::string id = hidPhysicalDeviceId(device->path);
    if (!id.empty()) ids[device->path] = id;
  }
  return ids;
}

// For each path "hid_list" gives with the same filter, whether this user may
// open it: a page whose device is listed but cannot be opened can then be
// told why (on Linux, no udev rule gives the user that node).
Json::Value KorvaneNativeMessageHost::hidAccess(const Json::Value& call) {
  const unsigned short vendor = deviceNumber(call[1]);
  const unsigned short product = deviceNumber(call[2]);
  Json::Value access(Json::objectValue);
  const Enumeration devices(hid_enumerate(vendor, product));
  for (const hid_device_info* device = devices.get(); device != nullptr; device = device->next) {
    if (device->path != nullptr) access[device->path] = hidInterfaceOpensForUser(device->path);
  }
  return access;
}

Json::Value KorvaneNativeMessageHost::hidOpenRaw(const Json::Value& call) {
  const std::string path = toText(call[1]);
  // Also when that entry's device was closed by a failed read: only "close"
  // frees the path.
  if (findHIDDevice(path)) return Json::Value();
  try {
    return Json::Value(openHidDevice(path));
  } catch (const std::exception& e) {
    // Out of memory, say: the page learns that this device did not open, as
    // for any other reason.
    logRecord("Cannot open HID device " + printableText(path) + ": " + e.what());
    hidDevices.erase(path);  // its destruction closes it and unlocks the path
    return Json::Value(false);
  }
}

bool KorvaneNativeMessageHost::openHidDevice(const std::string& path) {
  if (hidDevices.size() >= kMaxOpenHidDevices) {
    logRecord("Cannot open HID device " + printableText(path) + ": " + std::to_string(kMaxOpenHidDevices) +
              " HID devices are open already");
    return false;
  }
  const auto device = boost::make_shared<KorvaneHIDDeviceNMH>();
  bool openUnderAnotherName = false;
  const auto inUse = [&](const std::string& id) { return openUnderAnotherName = isHidDeviceOpen(id); };
  std::string refusal;
  if (!device->open(path, inUse, &refusal)) {
    if (openUnderAnotherName) {
      logRecord("Cannot open HID device " + printableText(path) + ": the device is open already under another name");
    } else if (!refusal.empty()) {
      logRecord("Cannot open HID device " + printableText(path) + ": " + refusal);
    }
    return false;
  }
  hidDevices[path] = device;
  lockDevice(path, this);
  return true;
}

// A device that a failed read has closed holds nothing any more, nor does
// one whose receiving has failed (unplugged), even before the page has
// touched it: the same device plugged in again gets the same device number.
bool KorvaneNativeMessageHost::isHidDeviceOpen(const std::string& deviceId) const {
  for (const auto& entry : hidDevices) {
    if (entry.second->deviceId() == deviceId && entry.second->isOpen()) return true;
  }
  return false;
}

Json::Value KorvaneNativeMessageHost::readRaw(const Json::Value& call) {
  const auto device = findHIDDevice(toText(call[1]));
  if (!device) return Json::Value();
  const std::uint32_t size = toUnsigned(call[2]);
  const Json::Value& timeout = call[3];
  if (isAbsent(timeout)) return Json::Value(device->read(size));
  return Json::Value(device->read(size, toSigned(timeout)));
}

Json::Value KorvaneNativeMessageHost::writeRaw(const Json::Value& call) {
  const auto device = findHIDDevice(toText(call[1]));
  if (!device) return Json::Value();
  return Json::Value(device->write(toText(call[2])));
}

Json::Value KorvaneNativeMessageHost::setNonblocking(const Json::Value& call) {
  const auto device = findHIDDevice(toText(call[1]));
  if (!device) return Json::Value();
  // A missing element means non-blocking; a present null converts to 0.
  const std::int32_t nonblock = call.size() > 2 ? toSigned(call[2]) : 1;
  return Json::Value(device->setNonblocking(nonblock));
}

Json::Value KorvaneNativeMessageHost::sendFeatureReportRaw(const Json::Value& call) {
  const auto device = findHIDDevice(toText(call[1]));
  if (!device) return Json::Value();
  return Json::Value(device->sendFeatureReport(toText(call[2])));
}

Json::Value KorvaneNativeMessageHost::getFeatureReportRaw(const Json::Value& call) {
  const auto device = findHIDDevice(toText(call[1]));
  if (!device) return Json::Value();
  const std::uint32_t size = toUnsigned(call[2]);
  // Element 3, the report number, converts as the size does: absent or null
  // is 0, a number above 255 answers "" as a size above 65 does, and one
  // that does not convert fails the request.
  const std::uint32_t reportNumber = toUnsigned(call[3]);
  return Json::Value(device->getFeatureReport(size, reportNumber));
}

Json::Value KorvaneNativeMessageHost::close(const Json::Value& call) {
  const std::string path = toText(call[1]);
  const auto device = findHIDDevice(path);
  if (device) {
    device->close();
    hidDevices.erase(path);
  }
  // `device` is the last owner now: the object goes when the command ends.
  return Json::Value();
}
