#include "serial/serial_options.h"

#include "channel/json_convert.h"

namespace {

bool isEmptyValue(const Json::Value& value) {
  return value.isNull() || ((value.isArray() || value.isObject()) && value.empty());
}

void readField(const Json::Value& options, const char* key, std::uint32_t& field) {
  const Json::Value& value = options[key];
  if (!isEmptyValue(value)) field = toUnsigned(value);
}

}  // namespace

SerialOptions readSerialOptions(const Json::Value& options) {
  SerialOptions result;
  if (!options.isObject() || options.empty()) return result;
  readField(options, "bufferSize", result.bufferSize);
  readField(options, "bitRate", result.bitRate);
  readField(options, "dataBits", result.dataBits);
  readField(options, "parityBit", result.parityBit);
  readField(options, "stopBits", result.stopBits);
  readField(options, "ctsFlowControl", result.ctsFlowControl);
  return result;
}
