// The control-signal commands of KorvaneNativeMessageHost:
// "serial_set_signals" and "serial_get_signals". They answer null for a name
// that was never opened, as the other serial commands leave such a name
// alone; every other refusal is false or null with a log record saying why.

#include <string>

#include "channel/json_convert.h"
#include "host/korvane_host.h"
#include "channel/log.h"
#include "serial/serial_device_nmh.h"

namespace {

// The signals a page asked for; false (with `error` set) when the request
// holds a value that is not a boolean, or is no object at all. Other keys are
// ignored.
bool readControlSignals(const Json::Value& request, ControlSignals& signals, std::string& error) {
  if (!request.isObject()) {
    error = "the signals are not an object";
    return false;
  }
  const struct {
    const char* key;
    std::optional<bool> ControlSignals::*field;
  } keys[] = {
      {"dataTerminalReady", &ControlSignals::dataTerminalReady},
      {"requestToSend", &ControlSignals::requestToSend},
      {"break", &ControlSignals::breakCondition},
  };
  for (const auto& key : keys) {
    if (!request.isMember(key.key)) continue;
    const Json::Value& value = request[key.key];
    if (!value.isBool()) {
      error = std::string("\"") + key.key + "\" is not a boolean";
      return false;
    }
    signals.*key.field = value.asBool();
  }
  return true;
}

}  // namespace

// true when every signal given was set; false when one is not a boolean, the
// port is not open (it failed) or the driver refused; null for a name never
// opened.
Json::Value KorvaneNativeMessageHost::serialSetSignals(const Json::Value& call) {
  const std::string name = toText(call[1]);
  const boost::shared_ptr<KorvaneSerialDeviceNMH> device = findSerialDevice(name);
  if (!device) return Json::Value();
  ControlSignals signals;
  std::string error;
  if (!readControlSignals(call[2], signals, error)) {
    logRecord("Cannot set the signals of serial port " + printableText(name) + ": " + error);
    return false;
  }
  return device->setSignals(signals);
}

// {"clearToSend", "dataSetReady", "dataCarrierDetect", "ringIndicator"} as
// the line is now; null when the name is unknown, the port is not open or the
// driver cannot tell.
Json::Value KorvaneNativeMessageHost::serialGetSignals(const Json::Value& call) {
  const boost::shared_ptr<KorvaneSerialDeviceNMH> device = findSerialDevice(toText(call[1]));
  ModemStatus status;
  if (!device || !device->readSignals(status)) return Json::Value();
  Json::Value answer(Json::objectValue);
  answer["clearToSend"] = status.clearToSend;
  answer["dataSetReady"] = status.dataSetReady;
  answer["dataCarrierDetect"] = status.dataCarrierDetect;
  answer["ringIndicator"] = status.ringIndicator;
  return answer;
}
