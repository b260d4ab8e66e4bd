// The commands of a page's HID interface through the real binary, on virtual
// devices made through /dev/uhid: collections, and output and feature
// reports of any declared length by report number, numbered and not. Runs in
// the device lab (scripts/lab-test.sh).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/writer.h>

#include "codec/base64.h"
#include "event_client.h"
#include "hid/hid_collections_json.h"
#include "hid/report_descriptor.h"
#include "support/uhid_device.h"
#include "support/uhid_plug.h"

namespace {

typedef std::vector<std::uint8_t> Bytes;

constexpr std::uint32_t kVendor = 0x1209;

// Vendor page, numbered: input 1 of 100 bytes, output 2 of 100 bytes and 3 of
// 3 bytes, feature 4 of 200 bytes and 5 of 2 bytes.
const Bytes kNumbered = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08,
                         0x85, 0x01, 0x95, 0x64, 0x09, 0x01, 0x81, 0x02,
                         0x85, 0x02, 0x95, 0x64, 0x09, 0x02, 0x91, 0x02,
                         0x85, 0x03, 0x95, 0x03, 0x09, 0x03, 0x91, 0x02,
                         0x85, 0x04, 0x95, 0xC8, 0x09, 0x04, 0xB1, 0x02,
                         0x85, 0x05, 0x95, 0x02, 0x09, 0x05, 0xB1, 0x02, 0xC0};

// Vendor page, no report numbers: 80-byte input and output reports, a
// 70-byte feature report, inside a nested logical collection.
const Bytes kUnnumbered = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x09, 0x02, 0xA1, 0x02, 0x15, 0x00,
                           0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x50, 0x09, 0x03, 0x81, 0x02, 0x09, 0x04,
                           0x91, 0x02, 0x95, 0x46, 0x09, 0x05, 0xB1, 0x02, 0xC0, 0xC0};

std::string b64(const Bytes& bytes) { return base64Text(bytes.data(), bytes.size()); }
std::string quote(const std::string& text) { return "\"" + text + "\""; }

std::string call(const std::string& command, const std::string& path, const std::string& rest = "") {
  return "[\"" + command + "\",\"" + path + "\"" + rest + "]";
}

Bytes pattern(std::size_t length, std::uint8_t first) {
  Bytes bytes(length);
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(first + i);
  return bytes;
}

Bytes withNumber(std::uint8_t number, Bytes data) {
  data.insert(data.begin(), number);
  return data;
}

// The collections as the host must answer them: the descriptor parsed here.
std::string collectionsOf(const Bytes& descriptor) {
  return Json::FastWriter().write(collectionsJson(parseReportDescriptor(descriptor.data(), descriptor.size())));
}

class HidReportCommandsLab : public ::testing::Test {
 protected:
  void TearDown() override {
    EXPECT_EQ(client.host.waitExit(), 0);
    const std::string log = client.host.log();
    EXPECT_EQ(log.find("Sanitizer"), std::string::npos) << log;
  }

  std::string plugAndOpen(std::unique_ptr<UhidDevice>& device, const Bytes& descriptor, std::uint32_t product) {
    UhidOptions options;
    options.vendor = kVendor;
    options.product = product;
    const std::string path = plugUhidDevice(device, descriptor, options);
    if (!path.empty()) {
      EXPECT_EQ(result(call("hid_open_raw", path)), "true");
    }
    return path;
  }

  std::string result(const std::string& request) { return client.result(request); }
  std::string send(const char* command, const std::string& path, int number, const std::string& data) {
    return result(call(command, path, "," + std::to_string(number) + "," + quote(data)));
  }

  EventClient client;
};

TEST_F(HidReportCommandsLab, CollectionsOfAPathOpenOrNot) {
  for (const Bytes* descriptor : {&kNumbered, &kUnnumbered}) {
    UhidOptions options;
    options.vendor = kVendor;
    options.product = 0x0C01;
    std::unique_ptr<UhidDevice> device;
    const std::string path = plugUhidDevice(device, *descriptor, options);
    ASSERT_FALSE(path.empty());
    const std::string expected = collectionsOf(*descriptor);
    // From sysfs before the open, from the open device after it.
    EXPECT_EQ(result(call("hid_collections", path)) + "\n", expected);
    ASSERT_EQ(result(call("hid_open_raw", path)), "true");
    EXPECT_EQ(result(call("hid_collections", path)) + "\n", expected);
    EXPECT_EQ(result(call("close", path)), "null");
  }
}

TEST_F(HidReportCommandsLab, NumberedReportsOfAnyDeclaredLengthBothWays) {
  std::unique_ptr<UhidDevice> device;
  const std::string path = plugAndOpen(device, kNumbered, 0x0C02);
  ASSERT_FALSE(path.empty());

  // Output: exactly the bytes given after the number, longer than 64 too,
  // and a short report not padded to the longest.
  Bytes written;
  EXPECT_EQ(send("hid_send_report", path, 2, b64(pattern(100, 0x10))), "100");
  ASSERT_TRUE(device->waitOutput(written, 2000));
  EXPECT_EQ(written, withNumber(2, pattern(100, 0x10)));
  EXPECT_EQ(send("hid_send_report", path, 3, b64({0xA1, 0xA2})), "2");
  ASSERT_TRUE(device->waitOutput(written, 2000));
  EXPECT_EQ(written, withNumber(3, {0xA1, 0xA2}));
  // hidraw takes no write shorter than 2 bytes: the number alone fails there.
  EXPECT_EQ(send("hid_send_report", path, 3, ""), "-1");

  // Feature reports by number, 200 bytes both ways.
  EXPECT_EQ(send("hid_send_feature_report", path, 4, b64(pattern(200, 0x20))), "200");
  UhidSetReport request;
  ASSERT_TRUE(device->waitSetReport(request, 2000));
  EXPECT_EQ(request.reportNumber, 4);
  EXPECT_EQ(request.data, withNumber(4, pattern(200, 0x20)));
  device->setFeatureReply(4, withNumber(4, pattern(200, 0x30)));
  EXPECT_EQ(result(call("hid_receive_feature_report", path, ",4")), quote(b64(withNumber(4, pattern(200, 0x30)))));
  device->setFeatureReply(5, {0x05, 0x51, 0x52});
  EXPECT_EQ(result(call("hid_receive_feature_report", path, ",5")), quote(b64({0x05, 0x51, 0x52})));

  // Input of 100 bytes as an event, number first.
  ASSERT_EQ(result(call("hid_recv_start", path)), "true");
  ASSERT_TRUE(device->sendInput(withNumber(1, pattern(100, 0x40))));
  ASSERT_TRUE(client.waitEvents(1));
  EXPECT_EQ(client.events[0].bytes(), withNumber(1, pattern(100, 0x40)));

  // Bad payloads: longer than declared, not base64, a number the device does
  // not declare for that kind, or above 255. Nothing reaches the device.
  struct Case {
    const char* command;
    int number;
    std::string data;
  };
  for (const Case& c : {Case{"hid_send_report", 3, b64({1, 2, 3, 4})}, Case{"hid_send_report", 2, b64(pattern(101, 0))},
                        Case{"hid_send_report", 2, "AAE"}, Case{"hid_send_report", 2, "AA=A"},
                        Case{"hid_send_report", 2, "A*=="}, Case{"hid_send_report", 4, b64({1})},
                        Case{"hid_send_report", 9, ""}, Case{"hid_send_report", 258, b64({1})},
                        Case{"hid_send_feature_report", 5, b64({1, 2, 3})},
                        Case{"hid_send_feature_report", 2, b64({1})},
                        Case{"hid_send_feature_report", 0, b64({1})}}) {
    EXPECT_EQ(send(c.command, path, c.number, c.data), "-101") << c.command << " " << c.number << " " << c.data;
  }
  EXPECT_FALSE(device->waitOutput(written, 200));
  EXPECT_FALSE(device->waitSetReport(request, 200));
  // Feature reports the device does not declare, or that it fails.
  EXPECT_EQ(result(call("hid_receive_feature_report", path, ",2")), "\"\"");
  EXPECT_EQ(result(call("hid_receive_feature_report", path, ",300")), "\"\"");

  // Unplugged: a failed device answers as a closed one.
  device->destroy();
  ASSERT_TRUE(client.waitEvents(2));
  EXPECT_EQ(client.events[1].name, "hidError");
  EXPECT_EQ(send("hid_send_report", path, 2, b64({1})), "-100");
  EXPECT_EQ(send("hid_send_feature_report", path, 4, b64({1})), "-100");
  EXPECT_EQ(result(call("hid_receive_feature_report", path, ",4")), "null");
  EXPECT_EQ(result(call("close", path)), "null");
  EXPECT_EQ(send("hid_send_report", path, 2, b64({1})), "null");
}

TEST_F(HidReportCommandsLab, UnnumberedReportsAreReportZero) {
  std::unique_ptr<UhidDevice> device;
  const std::string path = plugAndOpen(device, kUnnumbered, 0x0C03);
  ASSERT_FALSE(path.empty());
  Bytes written;
  // uhid hands on the number byte 0 that a USB device would not get.
  EXPECT_EQ(send("hid_send_report", path, 0, b64(pattern(80, 0x01))), "80");
  ASSERT_TRUE(device->waitOutput(written, 2000));
  EXPECT_EQ(written, withNumber(0, pattern(80, 0x01)));
  EXPECT_EQ(send("hid_send_feature_report", path, 0, b64(pattern(70, 0x02))), "70");
  UhidSetReport request;
  ASSERT_TRUE(device->waitSetReport(request, 2000));
  EXPECT_EQ(request.data, withNumber(0, pattern(70, 0x02)));
  device->setFeatureReply(0, withNumber(0, pattern(70, 0x03)));
  EXPECT_EQ(result(call("hid_receive_feature_report", path, ",0")), quote(b64(withNumber(0, pattern(70, 0x03)))));
  // No other number exists on such a device.
  EXPECT_EQ(send("hid_send_report", path, 1, b64({1})), "-101");
  EXPECT_EQ(result(call("hid_receive_feature_report", path, ",1")), "\"\"");
  EXPECT_FALSE(device->waitOutput(written, 200));
}

}  // namespace
