// What a page may not open, read or send, through the real binary on
// virtual devices made through /dev/uhid and on QEMU's USB keyboard: the
// kernel's own hidraw nodes, with the descriptors of real keyboards, mice
// and security keys. Runs in the device lab (scripts/lab-test.sh).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>

#include "codec/base64.h"
#include "event_client.h"
#include "support/uhid_device.h"
#include "support/uhid_plug.h"

namespace {

typedef std::vector<std::uint8_t> Bytes;

constexpr std::uint32_t kVendor = 0x1209;

const Bytes kBootKeyboard = {
    0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x75, 0x01, 0x95, 0x08, 0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7, 0x15,
    0x00, 0x25, 0x01, 0x81, 0x02, 0x95, 0x01, 0x75, 0x08, 0x81, 0x01, 0x95, 0x05, 0x75, 0x01, 0x05, 0x08,
    0x19, 0x01, 0x29, 0x05, 0x91, 0x02, 0x95, 0x01, 0x75, 0x03, 0x91, 0x01, 0x95, 0x06, 0x75, 0x08, 0x15,
    0x00, 0x25, 0xFF, 0x05, 0x07, 0x19, 0x00, 0x29, 0xFF, 0x81, 0x00, 0xC0};

const Bytes kMouse = {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x09, 0x01, 0xA1, 0x00, 0x05, 0x09, 0x19, 0x01, 0x29,
                      0x03, 0x15, 0x00, 0x25, 0x01, 0x95, 0x03, 0x75, 0x01, 0x81, 0x02, 0x95, 0x01, 0x75, 0x05,
                      0x81, 0x01, 0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x15, 0x81, 0x25, 0x7F, 0x75, 0x08, 0x95,
                      0x02, 0x81, 0x06, 0xC0, 0xC0};

const Bytes kFidoKey = {0x06, 0xD0, 0xF1, 0x09, 0x01, 0xA1, 0x01, 0x09, 0x20, 0x15, 0x00, 0x26, 0xFF, 0x00,
                        0x75, 0x08, 0x95, 0x40, 0x81, 0x02, 0x09, 0x21, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75,
                        0x08, 0x95, 0x40, 0x91, 0x02, 0xC0};

// A keyboard (report 1 in and out, feature 2) and the vendor collection its
// configurator uses (reports 5 in and out of 63 bytes, feature 6 of 8 bytes).
const Bytes kKeyboardAndVendor = {
    0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x85, 0x01, 0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7, 0x15, 0x00, 0x25,
    0x01, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0x95, 0x06, 0x75, 0x08, 0x26, 0xFF, 0x00, 0x19, 0x00, 0x2A,
    0xFF, 0x00, 0x81, 0x00, 0x05, 0x08, 0x19, 0x01, 0x29, 0x08, 0x25, 0x01, 0x75, 0x01, 0x95, 0x08, 0x91,
    0x02, 0x85, 0x02, 0x06, 0x00, 0xFF, 0x09, 0x10, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x01, 0xB1, 0x02,
    0xC0,
    0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x05, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95,
    0x3F, 0x09, 0x01, 0x81, 0x02, 0x95, 0x3F, 0x09, 0x01, 0x91, 0x02, 0x85, 0x06, 0x95, 0x08, 0x09, 0x02,
    0xB1, 0x02, 0xC0};

std::string b64(const Bytes& bytes) { return base64Text(bytes.data(), bytes.size()); }
std::string quote(const std::string& text) { return "\"" + text + "\""; }

std::string call(const std::string& command, const std::string& path, const std::string& rest = "") {
  return "[\"" + command + "\",\"" + path + "\"" + rest + "]";
}

// `length` bytes counting up from `first`, after the report number.
Bytes numbered(std::uint8_t number, std::size_t length, std::uint8_t first) {
  Bytes bytes = {number};
  for (std::size_t i = 0; i < length; ++i) bytes.push_back(static_cast<std::uint8_t>(first + i));
  return bytes;
}

Bytes withNumber(std::uint8_t number, Bytes data) {
  data.insert(data.begin(), number);
  return data;
}

class HidProtectionLab : public ::testing::Test {
 protected:
  void TearDown() override {
    EXPECT_EQ(client.host.waitExit(), 0);
    const std::string log = client.host.log();
    EXPECT_EQ(log.find("Sanitizer"), std::string::npos) << log;
  }

  std::string plug(std::unique_ptr<UhidDevice>& device, const Bytes& descriptor, std::uint32_t product) {
    UhidOptions options;
    options.vendor = kVendor;
    options.product = product;
    return plugUhidDevice(device, descriptor, options);
  }

  std::string result(const std::string& request) { return client.result(request); }

  EventClient client;
};

TEST_F(HidProtectionLab, KeyboardsMiceAndSecurityKeysAreListedButNotOpened) {
  struct Case {
    const char* name;
    const Bytes* descriptor;
    std::uint32_t product;
    const char* reason;
  };
  for (const Case& c : {Case{"keyboard", &kBootKeyboard, 0x0E01, "it is a keyboard, mouse or system control"},
                        Case{"mouse", &kMouse, 0x0E02, "it is a keyboard, mouse or system control"},
                        Case{"security key", &kFidoKey, 0x0E03, "it is a security key (usage page 0xF1D0)"}}) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<UhidDevice> device;
    const std::string path = plug(device, *c.descriptor, c.product);
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(result(call("hid_open_raw", path)), "false");
    EXPECT_TRUE(client.host.waitForLog("Cannot open HID device " + path + ": " + c.reason)) << client.host.log();
    // Nothing was kept: every other command answers as for a path never opened.
    EXPECT_EQ(result(call("read_raw", path, ",64,0")), "null");
    // Still listed as before, and still described.
    Json::Value list;
    Json::Reader().parse(result("[\"hid_list\"," + std::to_string(kVendor) + "," + std::to_string(c.product) + "]"),
                         list);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["path"].asString(), path);
    EXPECT_EQ(list[0]["locked"].asInt(), 0);
    Json::Value collections;
    Json::Reader().parse(result(call("hid_collections", path)), collections);
    ASSERT_EQ(collections.size(), 1u);
    EXPECT_EQ(collections[0]["usagePage"].asUInt(), list[0]["usage_page"].asUInt());
  }
}

TEST_F(HidProtectionLab, TheLabsUsbKeyboardIsNotOpened) {
  Json::Value list;
  Json::Reader().parse(result("[\"hid_list\",1575,1]"), list);  // 0x0627:0x0001, QEMU's keyboard
  std::string path;
  for (const Json::Value& entry : list) {
    if (entry["serial_number"] == "KBD-1") path = entry["path"].asString();
  }
  ASSERT_NE(path, "") << "the lab's USB keyboard is not listed";
  EXPECT_EQ(result(call("hid_open_raw", path)), "false");
  EXPECT_TRUE(client.host.waitForLog("Cannot open HID device " + path + ": it is a keyboard")) << client.host.log();
}

// The vendor collection's reports flow both ways; the keyboard's never
// reach the page, and nothing is sent to it.
TEST_F(HidProtectionLab, AKeyboardsVendorCollectionWorksWhileItsKeysStayHidden) {
  std::unique_ptr<UhidDevice> device;
  const std::string path = plug(device, kKeyboardAndVendor, 0x0E10);
  ASSERT_FALSE(path.empty());
  ASSERT_EQ(result(call("hid_open_raw", path)), "true");

  // Read: keystrokes before and between the vendor reports are dropped.
  const Bytes keys = numbered(1, 7, 0x04), vendor = numbered(5, 63, 0x80);
  ASSERT_TRUE(device->sendInput(keys));
  ASSERT_TRUE(device->sendInput(vendor));
  EXPECT_EQ(result(call("read_raw", path, ",64,2000")), quote(b64(vendor)));
  ASSERT_TRUE(device->sendInput(keys));
  // Only a keystroke within the timeout: nothing new is read (the read-result
  // text is the last report read, the vendor one).
  EXPECT_EQ(result(call("read_raw", path, ",64,300")), quote(b64(vendor)));
  // Without a timeout, in non-blocking mode: the keystrokes are taken and dropped.
  const Bytes vendor2 = numbered(5, 63, 0x10);
  ASSERT_TRUE(device->sendInput(vendor2));
  ASSERT_TRUE(device->sendInput(keys));
  ASSERT_EQ(result(call("set_nonblocking", path, ",1")), "0");
  std::string drained;
  for (int attempt = 0; attempt < 100 && drained != quote(b64(vendor2)); ++attempt) {
    drained = result(call("read_raw", path, ",64"));
  }
  EXPECT_EQ(drained, quote(b64(vendor2)));

  // Events: only the vendor reports, in order.
  ASSERT_EQ(result(call("hid_recv_start", path)), "true");
  const std::vector<Bytes> sent = {keys, numbered(5, 63, 0x01), keys, keys, numbered(5, 63, 0x02), keys};
  for (const Bytes& report : sent) ASSERT_TRUE(device->sendInput(report));
  ASSERT_TRUE(client.waitEvents(2));
  client.collectFor(300);
  const std::vector<HostEvent> events = client.eventsOf("hidRecv", path);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].bytes(), sent[1]);
  EXPECT_EQ(events[1].bytes(), sent[4]);
  EXPECT_EQ(client.events.size(), 2u);
  ASSERT_EQ(result(call("hid_recv_stop", path)), "true");

  // Out: the vendor report goes, the keyboard's LEDs are refused.
  const Bytes vendorOut = numbered(5, 63, 0x40);
  EXPECT_EQ(result(call("write_raw", path, "," + quote(b64(vendorOut)))), "64");
  Bytes written;
  ASSERT_TRUE(device->waitOutput(written, 2000));
  EXPECT_EQ(written, vendorOut);
  EXPECT_EQ(result(call("hid_send_report", path, ",5," + quote(b64(Bytes(63, 0x33))))), "63");
  ASSERT_TRUE(device->waitOutput(written, 2000));
  EXPECT_EQ(written, withNumber(5, Bytes(63, 0x33)));
  EXPECT_EQ(result(call("write_raw", path, "," + quote(b64({0x01, 0x07})))), "0");
  EXPECT_EQ(result(call("hid_send_report", path, ",1," + quote(b64({0x07})))), "-102");
  EXPECT_TRUE(client.host.waitForLog("HID device " + path +
                                     ": sending of output report 1 refused: it belongs to a keyboard, mouse or "
                                     "system control"))
      << client.host.log();
  EXPECT_FALSE(device->waitOutput(written, 300)) << "the keyboard's output report reached the device";

  // Features: the vendor's both ways, the keyboard's neither.
  const Bytes feature = numbered(6, 8, 0x60);
  device->setFeatureReply(6, feature);
  EXPECT_EQ(result(call("get_feature_report_raw", path, ",9,6")), quote(b64(feature)));
  EXPECT_EQ(result(call("hid_receive_feature_report", path, ",6")), quote(b64(feature)));
  EXPECT_EQ(result(call("hid_send_feature_report", path, ",6," + quote(b64(Bytes(8, 0x11))))), "8");
  UhidSetReport request;
  ASSERT_TRUE(device->waitSetReport(request, 2000));
  EXPECT_EQ(request.data, withNumber(6, Bytes(8, 0x11)));
  device->setFeatureReply(2, {0x02, 0x55});
  EXPECT_EQ(result(call("get_feature_report_raw", path, ",2,2")), "\"\"");
  EXPECT_EQ(result(call("hid_receive_feature_report", path, ",2")), "\"\"");
  EXPECT_EQ(result(call("send_feature_report_raw", path, "," + quote(b64({0x02, 0x55})))), "0");
  EXPECT_EQ(result(call("hid_send_feature_report", path, ",2," + quote(b64({0x55})))), "-102");
  EXPECT_FALSE(device->waitSetReport(request, 300)) << "the keyboard's feature report reached the device";
}

}  // namespace
