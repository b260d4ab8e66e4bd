// Reading the options object of "serial_open_raw".

#include <string>

#include <gtest/gtest.h>
#include <json/reader.h>

#include "channel/json_convert.h"
#include "serial/serial_options.h"

namespace {

Json::Value parse(const std::string& text) {
  Json::Value value;
  Json::Reader().parse(text, value);
  return value;
}

struct ReadCase {
  const char* json;
  SerialOptions expected;
};

SerialOptions with(std::uint32_t bufferSize, std::uint32_t bitRate, std::uint32_t parityBit, std::uint32_t dataBits,
                   std::uint32_t ctsFlowControl, std::uint32_t stopBits) {
  SerialOptions o;
  o.bufferSize = bufferSize;
  o.bitRate = bitRate;
  o.parityBit = parityBit;
  o.dataBits = dataBits;
  o.ctsFlowControl = ctsFlowControl;
  o.stopBits = stopBits;
  return o;
}

const SerialOptions kDefaults = with(4096, 9600, 0, 8, 1, 1);

TEST(SerialOptionsReading, ValuesDefaultsAndConversions) {
  const ReadCase cases[] = {
      {"null", kDefaults},
      {"{}", kDefaults},
      {"[]", kDefaults},
      {"[1,2]", kDefaults},
      {"\"x\"", kDefaults},
      {"5", kDefaults},
      {"true", kDefaults},
      {R"({"bitRate":115200})", with(4096, 115200, 0, 8, 1, 1)},
      {R"({"parityBit":2,"bitRate":19200})", with(4096, 19200, 2, 8, 1, 1)},
      {R"({"stopBits":0,"ctsFlowControl":false})", with(4096, 9600, 0, 8, 0, 0)},
      {R"({"ctsFlowControl":true})", kDefaults},
      {R"({"bitRate":null,"dataBits":[],"stopBits":{}})", kDefaults},
      {R"({"bitRate":9600.7,"bufferSize":0})", with(0, 9600, 0, 8, 1, 1)},
      {R"({"bufferSize":4294967295.0})", with(4294967295u, 9600, 0, 8, 1, 1)},
      // Out-of-range values pass: the port checks them when applying.
      {R"({"dataBits":9,"parityBit":7,"stopBits":3})", with(4096, 9600, 7, 9, 1, 3)},
      {R"({"BitRate":300,"bitrate":300,"baud":300})", kDefaults},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.json);
    const SerialOptions got = readSerialOptions(parse(c.json));
    EXPECT_EQ(got.bufferSize, c.expected.bufferSize);
    EXPECT_EQ(got.bitRate, c.expected.bitRate);
    EXPECT_EQ(got.parityBit, c.expected.parityBit);
    EXPECT_EQ(got.dataBits, c.expected.dataBits);
    EXPECT_EQ(got.ctsFlowControl, c.expected.ctsFlowControl);
    EXPECT_EQ(got.stopBits, c.expected.stopBits);
  }
}

TEST(SerialOptionsReading, FirstFailingKeyInReadingOrderIsReported) {
  const struct {
    const char* json;
    const char* reason;
  } cases[] = {
      {R"({"dataBits":"8"})", "Type is not convertible to uint"},
      {R"({"bitRate":-9600})", "Negative integer can not be converted to unsigned integer"},
      {R"({"bitRate":1e10})", "Real out of unsigned integer range"},
      {R"({"stopBits":[1]})", "Type is not convertible to uint"},
      {R"({"ctsFlowControl":"x","stopBits":-1,"bufferSize":{"a":1}})", "Type is not convertible to uint"},
      {R"({"ctsFlowControl":"x","stopBits":-1})", "Negative integer can not be converted to unsigned integer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    try {
      readSerialOptions(parse(c.json));
      ADD_FAILURE() << "no conversion failure";
    } catch (const ConversionError& e) {
      EXPECT_STREQ(e.what(), c.reason);
    }
  }
}

}  // namespace
