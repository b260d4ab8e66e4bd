// The eight HID commands through the real binary over its pipes, on virtual
// HID devices made through /dev/uhid: the kernel's own hidraw nodes, as a page
// meets them. Runs in the device lab (scripts/lab-test.sh).

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>

#include "codec/base64.h"
#include "command_client.h"
#include "support/uhid_device.h"
#include "support/uhid_plug.h"

namespace {

typedef std::vector<std::uint8_t> Bytes;

constexpr std::uint32_t kVendor = 0x1209;

// Vendor page 0xFF00, usage 1, no report numbers: 64-byte input, output and
// feature reports (so a page's payload is report number 0 plus 63 bytes).
const Bytes kDescriptor = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00,
                           0x75, 0x08, 0x95, 0x40, 0x09, 0x01, 0x81, 0x02, 0x09, 0x01, 0x91, 0x02,
                           0x09, 0x01, 0xB1, 0x02, 0xC0};

std::string b64(const Bytes& bytes) { return base64Text(bytes.data(), bytes.size()); }
std::string b64Result(const Bytes& bytes) { return quoted(b64(bytes)); }

// A 64-byte input report whose bytes start at `first` and count up.
Bytes report(std::uint8_t first) {
  Bytes bytes(64);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(first + i);
  return bytes;
}

// An output report as the device receives it: the layer pads short writes
// with zeros to the full report, report number byte included (65 here).
Bytes outputReport(Bytes bytes) {
  bytes.resize(65, 0x00);
  return bytes;
}

std::string call(const std::string& command, const std::string& path, const std::string& rest = "") {
  return "[" + quoted(command) + "," + quoted(path) + rest + "]";
}

class HidCommandsLab : public ::testing::Test {
 protected:
  // Plugs in a device of kVendor and `product`; its hidraw path, "" on failure.
  std::string plug(std::unique_ptr<UhidDevice>& device, std::uint32_t product, const std::string& serial = "LAB-1") {
    UhidOptions options;
    options.vendor = kVendor;
    options.product = product;
    options.uniq = serial;
    return plugUhidDevice(device, kDescriptor, options);
  }

  std::string result(const std::string& request) { return client.result(request); }
  std::string open(const std::string& path) { return result(call("hid_open_raw", path)); }
  std::string read(const std::string& path, const std::string& sizeAndTimeout) {
    return result(call("read_raw", path, "," + sizeAndTimeout));
  }
  // `locked` of `path` in the listing of kVendor's devices; -1 when not listed.
  int listedLock(const std::string& path) {
    Json::Value list;
    Json::Reader().parse(result("[\"hid_list\"," + std::to_string(kVendor) + "]"), list);
    for (const Json::Value& device : list) {
      if (device["path"].asString() == path) return device["locked"].asInt();
    }
    return -1;
  }

  CommandClient client;
};

TEST_F(HidCommandsLab, ListsDevicesByVendorAndProduct) {
  std::unique_ptr<UhidDevice> first, second;
  const std::string firstPath = plug(first, 0x0001, "LAB-\xC3\x9C-1");  // "LAB-Ü-1"
  const std::string secondPath = plug(second, 0x0002, "");
  ASSERT_FALSE(firstPath.empty() || secondPath.empty());

  const std::string firstListed =
      "[{\"interface_number\":-1,\"locked\":0,\"manufacturer_string\":\"\",\"path\":" + quoted(firstPath) +
      ",\"product_id\":1,\"product_string\":\"Korvane Test Device\",\"release_number\":0,"
      "\"serial_number\":\"LAB-\xC3\x9C-1\",\"usage\":1,\"usage_page\":65280,\"vendor_id\":4617}]";
  EXPECT_EQ(result("[\"hid_list\",4617,1]"), firstListed);
  // Only the low 16 bits of the numbers count.
  EXPECT_EQ(result("[\"hid_list\",70153,65537]"), firstListed);
  EXPECT_EQ(result("[\"hid_list\",4617,3]"), "[]");
  // A device without a serial number string.
  EXPECT_NE(result("[\"hid_list\",4617,2]").find("\"serial_number\":\"\","), std::string::npos);

  const std::string everything = result("[\"hid_list\"]");
  EXPECT_NE(everything.find(quoted(firstPath)), std::string::npos);
  EXPECT_NE(everything.find(quoted(secondPath)), std::string::npos);
  EXPECT_EQ(result("[\"hid_list\",null,null]"), everything);

  // Arguments that do not convert fail the request.
  EXPECT_EQ(result("[\"hid_list\",\"4617\"]"), "null");
  EXPECT_EQ(result("[\"hid_list\",4617,-1]"), "null");
}

// Each hidraw node is a HID device of its own, named by its sysfs path;
// paths are those "hid_list" gives with the same filter. The lab's USB
// keyboard and mouse share a vendor and product and stay two devices.
TEST_F(HidCommandsLab, DeviceIdsNameEachNodesHidDevice) {
  // Two top-level collections (a joystick, a vendor collection): one node.
  const Bytes twoCollections = {0x05, 0x01, 0x09, 0x04, 0xA1, 0x01, 0x85, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75,
                                0x08, 0x95, 0x04, 0x09, 0x30, 0x81, 0x02, 0xC0, 0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1,
                                0x01, 0x85, 0x02, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x10, 0x09, 0x01,
                                0x81, 0x02, 0x09, 0x01, 0x91, 0x02, 0xC0};
  UhidOptions options;
  options.vendor = kVendor;
  options.product = 0x0031;
  std::unique_ptr<UhidDevice> pad, other;
  const std::string padPath = plugUhidDevice(pad, twoCollections, options);
  const std::string otherPath = plug(other, 0x0032);
  ASSERT_FALSE(padPath.empty() || otherPath.empty());
  const std::string padDevice = std::filesystem::canonical(pad->sysfsPath() + "/device").string();

  EXPECT_EQ(result("[\"hid_device_ids\",4617,49]"), "{" + quoted(padPath) + ":" + quoted(padDevice) + "}");
  Json::Value both;
  ASSERT_TRUE(Json::Reader().parse(result("[\"hid_device_ids\",4617]"), both));
  EXPECT_EQ(both[padPath].asString(), padDevice);
  EXPECT_NE(both[otherPath].asString(), "");
  EXPECT_NE(both[otherPath], both[padPath]);
  EXPECT_EQ(result("[\"hid_device_ids\",4617,51]"), "{}");

  Json::Value usb;
  ASSERT_TRUE(Json::Reader().parse(result("[\"hid_device_ids\",1575,1]"), usb));
  ASSERT_EQ(usb.size(), 2u) << usb.toStyledString();
  const std::vector<std::string> paths = usb.getMemberNames();
  EXPECT_NE(usb[paths[0]], usb[paths[1]]);
  // Arguments convert as hid_list's do.
  EXPECT_EQ(result("[\"hid_device_ids\",4617,-1]"), "null");
}

TEST_F(HidCommandsLab, LockedFollowsOpenResetAndClose) {
  std::unique_ptr<UhidDevice> device;
  const std::string path = plug(device, 0x0001);
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(listedLock(path), 0);

  EXPECT_EQ(open(path), "true");
  EXPECT_EQ(listedLock(path), 1);
  // reset releases the locks but the device stays open and usable.
  EXPECT_EQ(result("[\"reset\"]"), "null");
  EXPECT_EQ(listedLock(path), 0);
  EXPECT_EQ(result(call("write_raw", path, ",\"AAEC\"")), "3");
  EXPECT_EQ(result(call("close", path)), "null");
  EXPECT_EQ(listedLock(path), 0);

  // The lock table does not care about letter case; the device table does.
  const std::string otherCase = "/dev/HIDRAW" + path.substr(std::string("/dev/hidraw").size());
  ASSERT_EQ(symlink(path.c_str(), otherCase.c_str()), 0) << otherCase;
  EXPECT_EQ(open(otherCase), "true");
  EXPECT_EQ(listedLock(path), 1);
  EXPECT_EQ(result(call("close", path)), "null");
  EXPECT_EQ(listedLock(path), 1);
  EXPECT_EQ(result(call("close", otherCase)), "null");
  EXPECT_EQ(listedLock(path), 0);
  unlink(otherCase.c_str());
}

TEST_F(HidCommandsLab, OpensAPathOnceUntilItIsClosed) {
  std::unique_ptr<UhidDevice> device;
  const std::string path = plug(device, 0x0001);
  ASSERT_FALSE(path.empty());

  EXPECT_EQ(open(path + "9"), "false");
  EXPECT_EQ(read(path + "9", "64,0"), "null");  // a failed open leaves no entry
  // The device's path followed by a NUL names no device: it must not open the
  // device under a name that neither the table nor the lock table knows.
  EXPECT_EQ(result("[\"hid_open_raw\",\"" + path + "\\u0000x\"]"), "false");
  EXPECT_EQ(listedLock(path), 0);

  EXPECT_EQ(open(path), "true");
  EXPECT_EQ(open(path), "null");
  EXPECT_EQ(result(call("close", path)), "null");
  EXPECT_EQ(result(call("close", path)), "null");
  EXPECT_EQ(read(path, "64,0"), "null");
  EXPECT_EQ(open(path), "true");
  // The path is converted first: a bad argument on a known path fails the
  // request, on an unknown one it is never looked at.
  EXPECT_EQ(read(path, "\"64\""), "null");
  EXPECT_TRUE(client.host.waitForLog("Type is not convertible to uint"));
  EXPECT_EQ(read(path + "9", "\"64\",[1]"), "null");
}

// Two names of one device would be two objects on one device, and closing
// one would unlock the other. Every other name of an open device is refused,
// whatever the spelling: a link, a doubled slash, a relative path, and a name
// that differs only in letter case (the same lock table entry).
TEST_F(HidCommandsLab, ADeviceIsOpenUnderOneNameAtATime) {
  std::unique_ptr<UhidDevice> device;
  const std::string path = plug(device, 0x0001);
  ASSERT_FALSE(path.empty());
  const std::string link = "/tmp/korvane-hid-link";
  ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
  const std::string otherCase = "/dev/HIDRAW" + path.substr(std::string("/dev/hidraw").size());
  ASSERT_EQ(symlink(path.c_str(), otherCase.c_str()), 0);
  const std::string doubledSlash = "/dev//" + path.substr(std::string("/dev/").size());
  const std::string relative = std::filesystem::relative(path).string();

  ASSERT_EQ(open(path), "true");
  for (const std::string& other : {link, otherCase, doubledSlash, relative}) {
    SCOPED_TRACE(other);
    EXPECT_EQ(open(other), "false");
    EXPECT_TRUE(client.host.waitForLog("Cannot open HID device " + other +
                                       ": the device is open already under another name\n"));
    EXPECT_EQ(read(other, "64,0"), "null");  // no entry was made
  }
  EXPECT_EQ(listedLock(path), 1);
  EXPECT_EQ(result(call("write_raw", path, ",\"AAEC\"")), "3");

  EXPECT_EQ(result(call("close", path)), "null");
  EXPECT_EQ(open(link), "true");
  EXPECT_EQ(result(call("close", link)), "null");
  unlink(link.c_str());
  unlink(otherCase.c_str());
}

TEST_F(HidCommandsLab, OpenDevicesAreLimited) {
  const std::size_t limit = 32;
  std::vector<std::unique_ptr<UhidDevice>> devices(limit + 1);
  std::vector<std::string> paths;
  for (std::size_t i = 0; i <= limit; ++i) {
    paths.push_back(plug(devices[i], static_cast<std::uint32_t>(0x100 + i)));
    ASSERT_FALSE(paths.back().empty());
  }
  for (std::size_t i = 0; i < limit; ++i) ASSERT_EQ(open(paths[i]), "true") << i;
  EXPECT_EQ(open(paths[limit]), "false");
  EXPECT_TRUE(client.host.waitForLog("Cannot open HID device " + paths[limit] + ": 32 HID devices are open already\n"));
  EXPECT_EQ(listedLock(paths[limit]), 0);
  EXPECT_EQ(result(call("close", paths[0])), "null");
  EXPECT_EQ(open(paths[limit]), "true");
}

TEST_F(HidCommandsLab, ReadsAnswerTheLastReportAnyReadObtained) {
  std::unique_ptr<UhidDevice> first, second;
  const std::string a = plug(first, 0x0001);
  const std::string b = plug(second, 0x0002);
  ASSERT_FALSE(a.empty() || b.empty());
  ASSERT_EQ(open(a), "true");
  ASSERT_EQ(open(b), "true");

  EXPECT_EQ(read(a, "64,0"), "\"\"");  // no report read yet
  ASSERT_TRUE(first->sendInput(report(0x10)));
  EXPECT_EQ(read(a, "64,0"), b64Result(report(0x10)));
  // Nothing waiting: the last report read answers, from whichever device.
  EXPECT_EQ(read(b, "64,0"), b64Result(report(0x10)));
  EXPECT_EQ(read(b, "64,50"), b64Result(report(0x10)));

  // A report that comes while the read waits.
  const std::string waiting = client.start(call("read_raw", b, ",64,5000"));
  ASSERT_TRUE(second->sendInput(report(0x20)));
  EXPECT_EQ(client.awaitResult(waiting), b64Result(report(0x20)));

  // 66 is refused without touching the device or the text; 65 reads the
  // whole 64-byte report, a leading 0 byte included (no report numbers here).
  ASSERT_TRUE(first->sendInput(report(0x00)));
  EXPECT_EQ(read(a, "66,0"), "\"\"");
  EXPECT_EQ(read(b, "64,0"), b64Result(report(0x20)));
  EXPECT_EQ(read(a, "65,0"), b64Result(report(0x00)));
  // A shorter size keeps the start of the report.
  ASSERT_TRUE(first->sendInput(report(0x30)));
  EXPECT_EQ(read(a, "8,0"), b64Result(Bytes{0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37}));
}

TEST_F(HidCommandsLab, DrainInNonBlockingModeTakesEveryWaitingReport) {
  std::unique_ptr<UhidDevice> device;
  const std::string path = plug(device, 0x0001);
  ASSERT_FALSE(path.empty());
  ASSERT_EQ(open(path), "true");
  EXPECT_EQ(result(call("set_nonblocking", path)), "0");  // a missing element means 1

  EXPECT_EQ(read(path, "64"), "\"\"");  // nothing waiting: answers at once
  for (const int first : {0x01, 0x41, 0x81}) ASSERT_TRUE(device->sendInput(report(static_cast<std::uint8_t>(first))));
  EXPECT_EQ(read(path, "64"), b64Result(report(0x81)));
  // None of the three is left: the next report is the first a read meets.
  ASSERT_TRUE(device->sendInput(report(0xC1)));
  EXPECT_EQ(read(path, "64,0"), b64Result(report(0xC1)));
  // [] and {} as the timeout mean none, as null does.
  for (const char* noTimeout : {"64,null", "64,[]", "64,{}"}) {
    ASSERT_TRUE(device->sendInput(report(0x02)));
    ASSERT_TRUE(device->sendInput(report(0x03)));
    EXPECT_EQ(read(path, noTimeout), b64Result(report(0x03))) << noTimeout;
  }
  EXPECT_EQ(read(path, "64,[1]"), "null");  // any other array does not convert
}

TEST_F(HidCommandsLab, DrainInBlockingModeWaitsForOneReportThenTakesWhatIsQueued) {
  std::unique_ptr<UhidDevice> device;
  const std::string path = plug(device, 0x0001);
  ASSERT_FALSE(path.empty());
  ASSERT_EQ(open(path), "true");  // opens in blocking mode

  ASSERT_TRUE(device->sendInput(report(0x01)));
  ASSERT_TRUE(device->sendInput(report(0x02)));
  ASSERT_EQ(read(path, "64"), b64Result(report(0x02)));  // answers, does not wait for a third

  // After non-blocking, a null element selects blocking mode again.
  EXPECT_EQ(result(call("set_nonblocking", path, ",1")), "0");
  EXPECT_EQ(result(call("set_nonblocking", path, ",null")), "0");
  const std::string waiting = client.start(call("read_raw", path, ",64"));
  std::string early;
  EXPECT_FALSE(client.host.readFrame(early, 300)) << "answered without waiting: " << early;
  ASSERT_TRUE(device->sendInput(report(0x03)));
  EXPECT_EQ(client.awaitResult(waiting), b64Result(report(0x03)));
}

struct PayloadCase {
  std::string payload;  // JSON text of element 2
  std::string answer;
  Bytes delivered;      // empty: nothing reaches the device
};

std::vector<PayloadCase> payloadCases() {
  Bytes full(64);
  for (std::size_t i = 0; i < full.size(); ++i) full[i] = static_cast<std::uint8_t>(i);
  const Bytes tooMany(65, 0x00);
  return {
      {quoted(b64(full)), "64", full},
      {quoted(b64(tooMany)), "65", {}},  // decoded count above 64: nothing written
      {quoted(std::string(131, 'A')), "-101", {}},
      {quoted(std::string(130, 'A')), "97", {}},  // the longest text taken
      {"\"\"", "0", {}},
      {"null", "0", {}},
      {"\"==\"", "-1", {}},
      {"\"AAEC\"", "3", {0x00, 0x01, 0x02}},
  };
}

TEST_F(HidCommandsLab, WritesSendOnlyOneTo64DecodedBytes) {
  std::unique_ptr<UhidDevice> device;
  const std::string path = plug(device, 0x0001);
  ASSERT_FALSE(path.empty());
  ASSERT_EQ(open(path), "true");
  const Bytes marker = {0x00, 0xEE};
  for (const PayloadCase& c : payloadCases()) {
    SCOPED_TRACE(c.payload);
    EXPECT_EQ(result(call("write_raw", path, "," + c.payload)), c.answer);
    // What reaches the device next is the case's report, or else the marker.
    if (c.delivered.empty()) {
      EXPECT_EQ(result(call("write_raw", path, "," + b64Result(marker))), "2");
    }
    Bytes seen;
    ASSERT_TRUE(device->waitOutput(seen, 2000));
    EXPECT_EQ(seen, outputReport(c.delivered.empty() ? marker : c.delivered));
  }
}

TEST_F(HidCommandsLab, FeatureReportsGoBothWays) {
  std::unique_ptr<UhidDevice> device;
  const std::string path = plug(device, 0x0001);
  ASSERT_FALSE(path.empty());
  ASSERT_EQ(open(path), "true");

  const Bytes marker = {0x00, 0xEE};
  for (const PayloadCase& c : payloadCases()) {
    SCOPED_TRACE(c.payload);
    EXPECT_EQ(result(call("send_feature_report_raw", path, "," + c.payload)), c.answer);
    if (c.delivered.empty()) {
      EXPECT_EQ(result(call("send_feature_report_raw", path, "," + b64Result(marker))), "2");
    }
    UhidSetReport request{};
    ASSERT_TRUE(device->waitSetReport(request, 2000));
    EXPECT_EQ(request.data, c.delivered.empty() ? marker : c.delivered);
  }

  // The device refuses (no answer set up): "" and the device stays open.
  EXPECT_EQ(result(call("get_feature_report_raw", path, ",65")), "\"\"");
  EXPECT_EQ(result(call("set_nonblocking", path, ",0")), "0");
  // The answer as the driver gives it, report number 0 first.
  device->setFeatureReply(0, {0x00, 0x0A, 0x0B});
  EXPECT_EQ(result(call("get_feature_report_raw", path, ",65")), b64Result({0x00, 0x0A, 0x0B}));
  EXPECT_EQ(result(call("get_feature_report_raw", path, ",66")), "\"\"");
  device->setFeatureReply(0, {});
  EXPECT_EQ(result(call("get_feature_report_raw", path, ",65")), "\"\"");
}

TEST_F(HidCommandsLab, UnplugDuringAReadClosesTheDeviceButKeepsItsPath) {
  std::unique_ptr<UhidDevice> device;
  const std::string path = plug(device, 0x0001);
  ASSERT_FALSE(path.empty());
  ASSERT_EQ(open(path), "true");
  ASSERT_TRUE(device->sendInput(report(0x10)));
  ASSERT_EQ(read(path, "64,0"), b64Result(report(0x10)));

  const std::string waiting = client.start(call("read_raw", path, ",64"));
  device->destroy();
  EXPECT_EQ(client.awaitResult(waiting), "\"\"");  // the failure also empties the read-result text

  EXPECT_EQ(read(path, "64,0"), "\"\"");
  EXPECT_EQ(result(call("write_raw", path, ",\"AAEC\"")), "-100");
  EXPECT_EQ(result(call("send_feature_report_raw", path, ",\"AAEC\"")), "-100");
  EXPECT_EQ(result(call("set_nonblocking", path)), "-100");
  EXPECT_EQ(result(call("get_feature_report_raw", path, ",65")), "\"\"");

  // Plugged in again, the device gets the same node: unlocked, but the path
  // stays taken until the page closes it.
  std::unique_ptr<UhidDevice> again;
  ASSERT_EQ(plug(again, 0x0001), path);
  EXPECT_EQ(listedLock(path), 0);
  EXPECT_EQ(open(path), "null");
  EXPECT_EQ(result(call("close", path)), "null");
  EXPECT_EQ(open(path), "true");
  EXPECT_EQ(listedLock(path), 1);
}

TEST_F(HidCommandsLab, APageSessionByteForByte) {
  std::unique_ptr<UhidDevice> device;
  const std::string path = plug(device, 0x0001);
  ASSERT_FALSE(path.empty());
  device->setFeatureReply(0, {0x00, 0x01, 0x02, 0x03});
  HostProcess& host = client.host;

  const std::string listed = host.request("[\"1\",[\"hid_list\",4617,1]]");
  EXPECT_NE(listed.find("\"locked\":0,"), std::string::npos) << listed;
  const std::string listHead = "[\"@\",\"1\",[{";
  EXPECT_EQ(listed.compare(0, listHead.size(), listHead), 0) << listed;
  EXPECT_EQ(host.request("[\"2\",[\"hid_open_raw\"," + quoted(path) + "]]"), "[\"@\",\"2\",true]\n");
  EXPECT_EQ(host.request("[\"3\",[\"write_raw\"," + quoted(path) + ",\"AAECAw==\"]]"), "[\"@\",\"3\",4]\n");
  Bytes seen;
  ASSERT_TRUE(device->waitOutput(seen, 2000));
  EXPECT_EQ(seen, outputReport({0x00, 0x01, 0x02, 0x03}));
  ASSERT_TRUE(device->sendInput(report(0x00)));
  EXPECT_EQ(host.request("[\"4\",[\"read_raw\"," + quoted(path) + ",64,1000]]"),
            "[\"@\",\"4\"," + b64Result(report(0x00)) + "]\n");
  EXPECT_EQ(host.request("[\"5\",[\"send_feature_report_raw\"," + quoted(path) + ",\"AAk=\"]]"), "[\"@\",\"5\",2]\n");
  EXPECT_EQ(host.request("[\"6\",[\"get_feature_report_raw\"," + quoted(path) + ",65]]"),
            "[\"@\",\"6\",\"AAECAw==\"]\n");
  EXPECT_EQ(host.request("[\"7\",[\"close\"," + quoted(path) + "]]"), "[\"@\",\"7\",null]\n");
  host.closeInput();
  EXPECT_EQ(host.waitExit(), 0);
}

}  // namespace

namespace {

// Which listed nodes this user may open. As root every node opens; the host
// run as another user (nobody, through setpriv) may open only a node whose
// permissions give it that, as the udev rule's uaccess tag does for the user
// at the seat.
TEST(HidAccessLab, SaysWhichListedNodesThisUserMayOpen) {
  UhidOptions options;
  options.vendor = kVendor;
  options.product = 0x0035;
  std::unique_ptr<UhidDevice> closed, granted;
  const std::string closedPath = plugUhidDevice(closed, kDescriptor, options);
  options.product = 0x0036;
  const std::string grantedPath = plugUhidDevice(granted, kDescriptor, options);
  ASSERT_FALSE(closedPath.empty() || grantedPath.empty());
  ASSERT_EQ(::chmod(grantedPath.c_str(), 0666), 0);

  const std::string request = "[\"a\",[\"hid_access\",4617]]";
  HostProcess asRoot;
  Json::Value access;
  ASSERT_TRUE(Json::Reader().parse(asRoot.request(request), access));
  EXPECT_EQ(access[2][closedPath], true);
  EXPECT_EQ(access[2][grantedPath], true);

  HostProcess asNobody({"--reuid=65534", "--regid=65534", "--clear-groups", KORVANE_HOST_BINARY}, "/usr/bin/setpriv");
  ASSERT_TRUE(Json::Reader().parse(asNobody.request(request), access));
  EXPECT_EQ(access[0], "@");
  EXPECT_EQ(access[2][closedPath], false) << access;
  EXPECT_EQ(access[2][grantedPath], true) << access;
  // The filter is hid_list's; arguments convert as its do.
  EXPECT_EQ(asNobody.request("[\"b\",[\"hid_access\",4617,53]]"), "[\"@\",\"b\",{\"" + closedPath + "\":false}]\n");
  EXPECT_EQ(asNobody.request("[\"c\",[\"hid_access\",4617,-1]]"), "[\"@\",\"c\",null]\n");
  EXPECT_EQ(asNobody.waitExit(), 0) << asNobody.log();
  EXPECT_EQ(asRoot.waitExit(), 0) << asRoot.log();
}

}  // namespace
