// The commands a page's HID interface needs beyond the raw ones: an
// interface's collections ("hid_collections"), and output and feature
// reports of any length the interface declares, by report number apart from
// the data ("hid_send_report", "hid_send_feature_report",
// "hid_receive_feature_report"). Like the other HID commands they convert
// the path first; the report commands answer null for a path never opened.

#include <string>

#include "channel/json_convert.h"
#include "hid/hid_collections_json.h"
#include "hid/hid_platform.h"
#include "hid/korvane_hid_device.h"
#include "host/korvane_host.h"

namespace {

// "hid_send_report" and "hid_send_feature_report": [path, reportId, base64].
Json::Value sendReport(const boost::shared_ptr<KorvaneHIDDeviceNMH>& device, HidReportKind kind,
                       const Json::Value& call) {
  if (!device) return Json::Value();
  const std::uint32_t reportNumber = toUnsigned(call[2]);
  return Json::Value(device->sendReport(kind, reportNumber, toText(call[3])));
}

}  // namespace

// Open or not: an open device answers from what it read at open, any other
// path from the system (on Linux the hidraw node's descriptor in sysfs).
Json::Value KorvaneNativeMessageHost::hidCollections(const Json::Value& call) {
  const std::string path = toText(call[1]);
  if (path.find('\0') != std::string::npos) return Json::Value();
  if (const auto device = findHIDDevice(path)) {
    if (const HidReportLayout* layout = device->reportLayout()) return collectionsJson(*layout);
  }
  HidReportLayout layout;
  if (!readHidReportLayoutOfPath(path, layout)) return Json::Value();
  return collectionsJson(layout);
}

Json::Value KorvaneNativeMessageHost::hidSendReport(const Json::Value& call) {
  return sendReport(findHIDDevice(toText(call[1])), kOutputReport, call);
}

Json::Value KorvaneNativeMessageHost::hidSendFeatureReport(const Json::Value& call) {
  return sendReport(findHIDDevice(toText(call[1])), kFeatureReport, call);
}

Json::Value KorvaneNativeMessageHost::hidReceiveFeatureReport(const Json::Value& call) {
  const auto device = findHIDDevice(toText(call[1]));
  if (!device) return Json::Value();
  const std::optional<std::string> report = device->receiveFeatureReport(toUnsigned(call[2]));
  return report ? Json::Value(*report) : Json::Value();
}
