// KorvaneDeviceHost.exe under Wine inside the device lab, against real
// kernel devices: uhid devices that Wine's HID bus reads through hidraw, and
// the lab's 8250 UART (ttyS1) as a COM port. scripts/lab-wine-test.sh boots
// the lab with Wine's services and a udev daemon running (without one, Wine
// sees neither new devices nor an unplug).

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "codec/base64.h"
#include "hid/command_client.h"
#include "hid/event_client.h"
#include "hid/hid_collections_json.h"
#include "hid/report_descriptor.h"
#include "serial/host_session.h"
#include "serial/pseudo_terminal.h"
#include "support/uhid_device.h"

namespace {

typedef std::vector<std::uint8_t> Bytes;

constexpr std::uint32_t kVendor = 0x1209;
constexpr std::uint32_t kProduct = 0x7771;

// Vendor page 0xFF00, no report numbers: 64-byte input, output and feature
// reports. Windows counts the report number byte: 65, 65 and 65.
const Bytes kDescriptor = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00,
                           0x75, 0x08, 0x95, 0x40, 0x09, 0x01, 0x81, 0x02, 0x09, 0x01, 0x91, 0x02,
                           0x09, 0x01, 0xB1, 0x02, 0xC0};

std::string b64Result(const Bytes& bytes) { return ::quoted(base64Text(bytes.data(), bytes.size())); }

Bytes report(std::uint8_t first) {
  Bytes bytes(64);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(first + i);
  return bytes;
}

std::string call(const std::string& command, const std::string& path, const std::string& rest = "") {
  return "[" + ::quoted(command) + "," + ::quoted(path) + rest + "]";
}

// Plugs in a uhid device and waits until the .exe lists it as the one device
// of its vendor and product; its "hid_list" entry, or null. Wine's bus
// picks a new device up from udev within seconds, but now and then misses
// one plugged in just after another left (seen about once in five runs of
// this suite): it is then plugged in once more. `device` holds the last one.
Json::Value plugUntilListed(CommandClient& client, std::unique_ptr<UhidDevice>& device, const Bytes& descriptor,
                            const UhidOptions& options) {
  const std::string listing =
      "[\"hid_list\"," + std::to_string(options.vendor) + "," + std::to_string(options.product) + "]";
  for (int plugged = 0; plugged < 2; ++plugged) {
    device = std::make_unique<UhidDevice>(descriptor, options);
    if (!device->ok() || device->hidrawPath().empty()) return Json::Value();
    // Each listing opens every device: seconds under the lab's emulation.
    for (int attempt = 0; attempt < 30; ++attempt) {
      const Json::Value devices = HostSession::parse(client.result(listing, 20000));
      if (devices.size() == 1) return devices[0];
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  }
  return Json::Value();
}

class HidWineLab : public ::testing::Test {
 protected:
  void SetUp() override {
    UhidOptions options;
    options.vendor = kVendor;
    options.product = kProduct;
    options.uniq = "WINE-LAB-1";
    const Json::Value entry = plugUntilListed(client, device, kDescriptor, options);
    ASSERT_TRUE(device->ok()) << "/dev/uhid cannot be used: these tests run in the device lab";
    ASSERT_NE(device->hidrawPath(), "");
    ASSERT_FALSE(entry.isNull()) << "Wine never listed the device\nlog:\n" << client.host.log();
    EXPECT_EQ(entry["serial_number"], "WINE-LAB-1");
    EXPECT_EQ(entry["usage_page"].asUInt(), 0xFF00u);
    path = entry["path"].asString();
    ASSERT_EQ(client.result(call("hid_open_raw", path)), "true");
  }

  std::string result(const std::string& request) { return client.result(request, 20000); }

  // Feature report 0 out and back: its first 64 bytes (report number 0
  // first) as the page sends them, which the device gets zero-padded to its
  // 65; then all 65 as the device answers them.
  void expectFeatureRoundTrip(const Bytes& feature) {
    const Bytes sent(feature.begin(), feature.end() - 1);
    EXPECT_EQ(result(call("send_feature_report_raw", path, "," + b64Result(sent))), "64");
    UhidSetReport request{};
    ASSERT_TRUE(device->waitSetReport(request, 10000));
    Bytes expected = sent;
    expected.push_back(0x00);
    // What the device gets may lack the report number 0, as from a USB device.
    if (request.data.size() == 64) expected.erase(expected.begin());
    EXPECT_EQ(Bytes(request.data.begin(), request.data.end()), expected);
    device->setFeatureReply(0, feature);
    EXPECT_EQ(result(call("get_feature_report_raw", path, ",65")), b64Result(feature))
        << "report number 0 first, then the 64 bytes";
  }

  std::unique_ptr<UhidDevice> device;
  std::string path;
  CommandClient client;
};

TEST_F(HidWineLab, ReadsWithAndWithoutTimeouts) {
  // Nothing sent yet: a read with a timeout gives the empty read-result text.
  EXPECT_EQ(result(call("read_raw", path, ",64,0")), "\"\"");
  EXPECT_EQ(result(call("read_raw", path, ",64,200")), "\"\"");
  // The read that timed out is still pending and collects the next report.
  ASSERT_TRUE(device->sendInput(report(0x10)));
  EXPECT_EQ(result(call("read_raw", path, ",64,5000")), b64Result(report(0x10)));
  // Without a timeout: waits for one report, then takes what is queued.
  const std::string waiting = client.start(call("read_raw", path, ",64"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(device->sendInput(report(0x20)));
  EXPECT_EQ(client.awaitResult(waiting, 20000), b64Result(report(0x20)));
  // A shorter read gives that many bytes of the report.
  const Bytes longer = report(0x30);
  ASSERT_TRUE(device->sendInput(longer));
  EXPECT_EQ(result(call("read_raw", path, ",8,5000")), b64Result(Bytes(longer.begin(), longer.begin() + 8)));
}

TEST_F(HidWineLab, WritesArePaddedToTheWholeReport) {
  EXPECT_EQ(result(call("write_raw", path, ",\"AAEC\"")), "3");
  Bytes seen;
  ASSERT_TRUE(device->waitOutput(seen, 10000));
  Bytes padded = {0x00, 0x01, 0x02};
  padded.resize(65, 0x00);
  // What the device gets may lack the report number 0, as from a USB device.
  if (seen.size() == 64) padded.erase(padded.begin());
  EXPECT_EQ(seen, padded);
}

// Windows takes a feature report only at its full length (report number
// included, 65 bytes here), so a shorter one is zero-padded as writes are;
// the count is the page's. Like any payload, at most 64 decoded bytes.
TEST_F(HidWineLab, FeatureReportsGoBothWays) {
  Bytes feature = {0x00};
  for (std::uint8_t i = 1; i <= 64; ++i) feature.push_back(i);
  expectFeatureRoundTrip(feature);
}

// While the device's pump keeps a read pending on the same handle, feature
// reports go out and come back through overlapped requests of their own,
// and the pump goes on pushing the input reports.
TEST_F(HidWineLab, FeatureReportsBesideTheReceivingPump) {
  EXPECT_EQ(result(call("hid_recv_start", path)), "true");
  for (std::uint8_t round = 0; round < 3; ++round) {
    SCOPED_TRACE(int(round));
    Bytes feature(65);
    for (std::size_t i = 1; i < feature.size(); ++i) feature[i] = static_cast<std::uint8_t>(round * 16 + i);
    expectFeatureRoundTrip(feature);

    ASSERT_TRUE(device->sendInput(report(static_cast<std::uint8_t>(0x80 + round))));
    std::string frame;
    ASSERT_TRUE(client.host.readFrame(frame, 20000)) << client.host.log();
    const Json::Value event = HostSession::parse(frame);
    EXPECT_EQ(event[0], "hidRecv") << frame;
    EXPECT_EQ(::quoted(event[2].asString()), b64Result(report(static_cast<std::uint8_t>(0x80 + round))));
  }
  EXPECT_EQ(result(call("close", path)), "null");
}

TEST_F(HidWineLab, UnplugDuringAReadClosesTheDevice) {
  const std::string waiting = client.start(call("read_raw", path, ",64"));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  device->destroy();
  EXPECT_EQ(client.awaitResult(waiting, 30000), "\"\"");
  EXPECT_EQ(result(call("write_raw", path, ",\"AAEC\"")), "-100");
  EXPECT_EQ(result(call("close", path)), "null");
}

// SIGINT at its default before the host starts: a host started with it
// ignored would keep ignoring it, and Wine would never see it.
struct DefaultInterrupt {
  DefaultInterrupt() : previous(std::signal(SIGINT, SIG_DFL)) {}
  ~DefaultInterrupt() { std::signal(SIGINT, previous); }
  void (*previous)(int);
};

class HidWineLabInterrupted : private DefaultInterrupt, public HidWineLab {};

// Nobody sends a report: a read without timeout would wait for ever. Wine
// turns SIGINT into CTRL_C_EVENT, as Ctrl+C in the host's console would on
// Windows; the interrupted read is answered as a failed read, the request
// queued behind it is not served, and the host ends as at any end.
TEST_F(HidWineLabInterrupted, ACtrlCEventEndsAHostBlockedInAReadWithoutTimeout) {
  const std::string read = client.start(call("read_raw", path, ",65"));
  for (int i = 0; i < 500 && client.host.unreadInput() > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  client.start(R"(["version"])");
  std::string frame;
  ASSERT_FALSE(client.host.readFrame(frame, 500)) << "answered while it should wait: " << frame;

  EXPECT_EQ(::kill(client.host.pid(), SIGINT), 0);
  EXPECT_TRUE(client.host.waitForLog("Korvane Device NMH shutdown\n", 30000)) << client.host.log();
  EXPECT_EQ(client.host.waitExit(30000), 0);
  EXPECT_EQ(client.awaitResult(read), "\"\"");
  EXPECT_EQ(client.host.readAllOutput(1000), "");
  EXPECT_NE(client.host.log().find("Exiting due to signal CTRL_C_EVENT.\nKorvane Device NMH shutdown\n"),
            std::string::npos)
      << client.host.log();
}

// The browser lets go of its host by closing its pipes, with no console
// event, and its kill may reach only the cmd.exe that started the host. A
// host blocked in a read without timeout on a silent device must notice the
// end of its input all the same: the read ends as a failed read, the host
// ends as at any end of input, and the device is free for the next host.
TEST_F(HidWineLab, EndOfInputEndsAHostBlockedInAReadWithoutTimeout) {
  const std::string read = client.start(call("read_raw", path, ",65"));
  for (int i = 0; i < 500 && client.host.unreadInput() > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::string frame;
  ASSERT_FALSE(client.host.readFrame(frame, 500)) << "answered while it should wait: " << frame;

  const auto closed = std::chrono::steady_clock::now();
  client.host.closeInput();
  EXPECT_EQ(client.host.waitExit(30000), 0) << client.host.log();
  std::printf("the host ended %lld ms after its input closed\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - closed)
                                         .count()));
  EXPECT_EQ(client.awaitResult(read), "\"\"");
  EXPECT_EQ(client.host.log(),
            "Korvane Device NMH startup\nFailed to read message size.\nExiting due to message parse failure.\n"
            "Korvane Device NMH shutdown\n");

  CommandClient next;
  ASSERT_EQ(next.result(call("hid_open_raw", path), 20000), "true") << next.host.log();
  ASSERT_TRUE(device->sendInput(report(0x40)));
  EXPECT_EQ(next.result(call("read_raw", path, ",64,5000"), 20000), b64Result(report(0x40)));
  EXPECT_EQ(next.host.waitExit(20000), 0);
}

// Reports pushed as events by the device's pump (its own overlapped read),
// in order, and the unplug as one "hidError"; the device is closed then.
TEST_F(HidWineLab, ReceivesReportsAsEventsUntilUnplugged) {
  EXPECT_EQ(result(call("hid_recv_start", path)), "true");
  for (std::uint8_t i = 0; i < 10; ++i) ASSERT_TRUE(device->sendInput(report(static_cast<std::uint8_t>(i * 16))));
  for (std::uint8_t i = 0; i < 10; ++i) {
    std::string frame;
    ASSERT_TRUE(client.host.readFrame(frame, 20000)) << "report " << int(i) << "\nlog:\n" << client.host.log();
    const Json::Value event = HostSession::parse(frame);
    EXPECT_EQ(event[0], "hidRecv") << frame;
    EXPECT_EQ(event[1].asString(), path);
    EXPECT_EQ(::quoted(event[2].asString()), b64Result(report(static_cast<std::uint8_t>(i * 16)))) << int(i);
  }
  // Stopped and started again: the reports go on as events.
  EXPECT_EQ(result(call("hid_recv_stop", path)), "true");
  EXPECT_EQ(result(call("hid_recv_start", path)), "true");
  ASSERT_TRUE(device->sendInput(report(0xA0)));
  std::string frame;
  ASSERT_TRUE(client.host.readFrame(frame, 20000)) << client.host.log();
  EXPECT_EQ(::quoted(HostSession::parse(frame)[2].asString()), b64Result(report(0xA0)));

  device->destroy();
  ASSERT_TRUE(client.host.readFrame(frame, 30000)) << "no hidError after the unplug\nlog:\n" << client.host.log();
  const Json::Value error = HostSession::parse(frame);
  EXPECT_EQ(error[0], "hidError") << frame;
  EXPECT_FALSE(error[2].asString().empty());
  EXPECT_EQ(result(call("hid_recv_stop", path)), "false");
  EXPECT_EQ(result(call("close", path)), "null");
  EXPECT_EQ(client.host.waitExit(20000), 0);
}

TEST_F(HidWineLab, OpensAListedPathInAnyLetterCaseAndLocksIt) {
  ASSERT_EQ(result(call("close", path)), "null");
  std::string upper = path;
  for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  const std::string listing = "[\"hid_list\"," + std::to_string(kVendor) + "," + std::to_string(kProduct) + "]";
  EXPECT_EQ(result(call("hid_open_raw", upper)), "true");
  EXPECT_EQ(result(call("hid_open_raw", upper)), "null");
  // Listed under its own spelling, and locked all the same.
  EXPECT_EQ(HostSession::parse(result(listing))[0]["locked"].asInt(), 1);
  EXPECT_EQ(result(call("read_raw", upper, ",65,0")), "\"\"");
  EXPECT_EQ(result(call("set_nonblocking", upper)), "0");
  EXPECT_EQ(result(call("read_raw", upper, ",65")), "\"\"");
  EXPECT_EQ(result(call("close", upper)), "null");
  EXPECT_EQ(HostSession::parse(result(listing))[0]["locked"].asInt(), 0);
}

// Receiving while the device sends nothing: the pump's own read waits, a
// stop and a close end it promptly, and no event comes. A timed-out read_raw
// first leaves the access layer's own read pending, which receiving takes
// over (a report must not go to it instead of the events).
TEST_F(HidWineLab, ReceivesUntilStoppedOrClosed) {
  EXPECT_EQ(result(call("read_raw", path, ",65,50")), "\"\"");
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(result(call("hid_recv_start", path)), "true");
    EXPECT_EQ(result(call("hid_recv_start", path)), "true");  // already receiving
    // The reports go to the events: read_raw takes none meanwhile.
    EXPECT_EQ(result(call("read_raw", path, ",65,50")), "\"\"");
    EXPECT_EQ(result(call("hid_recv_stop", path)), "true");
    EXPECT_EQ(result(call("read_raw", path, ",65,0")), "\"\"");
  }
  EXPECT_EQ(result(call("hid_recv_start", path)), "true");
  EXPECT_EQ(result(call("close", path)), "null");
  EXPECT_EQ(result(call("hid_recv_stop", path)), "null");
  // Receiving when the host ends: it stops as the device closes.
  ASSERT_EQ(result(call("hid_open_raw", path)), "true");
  EXPECT_EQ(result(call("hid_recv_start", path)), "true");
  client.host.closeInput();
  EXPECT_EQ(client.host.readAllOutput(5000), "");
  EXPECT_EQ(client.host.waitExit(), 0);
}

// Vendor page, numbered, with a nested logical collection: input 1 (a
// button range, a 12-bit value with units and physical bounds, two 8-bit
// values of one item), output 2 of 100 bytes, feature 3 of 4 bytes.
const Bytes kNumberedNested = {
    0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01,
    0x85, 0x01, 0x09, 0x02, 0xA1, 0x02,                                      // logical collection
    0x05, 0x09, 0x19, 0x01, 0x29, 0x04, 0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x04, 0x81, 0x02,
    0x95, 0x04, 0x81, 0x01,                                                  // padding
    0x06, 0x00, 0xFF, 0x09, 0x10, 0x16, 0x00, 0xF8, 0x26, 0xFF, 0x07, 0x36, 0x18, 0xFC, 0x46, 0xE8, 0x03,
    0x65, 0x11, 0x55, 0x0E, 0x75, 0x0C, 0x95, 0x01, 0x81, 0x02,              // 12 bits, cm, 10^-2
    0x65, 0x00, 0x55, 0x00, 0x35, 0x00, 0x45, 0x00, 0x75, 0x04, 0x95, 0x01, 0x81, 0x01,
    0x09, 0x11, 0x09, 0x12, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x02, 0x81, 0x02,
    0xC0,
    0x85, 0x02, 0x09, 0x20, 0x95, 0x64, 0x91, 0x02,
    0x85, 0x03, 0x09, 0x30, 0x95, 0x04, 0xB1, 0x02, 0xC0};

// What a HID interface's collections must show on both systems. Windows
// gives no constant items, one capability per usage (an item listing n
// usages becomes n, the last taking the rest of the count), and items in
// data-index order: so constant items go, items are split per usage, and
// each report's items are compared sorted.
Json::Value comparable(const Json::Value& collection) {
  Json::Value out(Json::objectValue);
  for (const char* key : {"usagePage", "usage", "type"}) out[key] = collection[key];
  out["children"] = Json::Value(Json::arrayValue);
  for (const Json::Value& child : collection["children"]) out["children"].append(comparable(child));
  for (const char* kind : {"inputReports", "outputReports", "featureReports"}) {
    Json::Value reports(Json::arrayValue);
    for (const Json::Value& report : collection[kind]) {
      std::vector<std::string> fields;
      for (const Json::Value& item : report["items"]) {
        if (item["isConstant"].asBool()) continue;
        Json::Value field = item;
        field.removeMember("isConstant");
        field.removeMember("strings");
        const Json::Value usages = item["usages"];
        const unsigned count = item["reportCount"].asUInt();
        for (Json::ArrayIndex i = 0; i < std::max<Json::ArrayIndex>(usages.size(), 1); ++i) {
          if (usages.size() > 0) {
            field["usages"] = Json::Value(Json::arrayValue);
            field["usages"].append(usages[i]);
            field["reportCount"] = i + 1 < usages.size() ? 1u : count - (usages.size() - 1);
          }
          fields.push_back(Json::FastWriter().write(field));
        }
      }
      std::sort(fields.begin(), fields.end());
      Json::Value entry(Json::objectValue);
      entry["reportId"] = report["reportId"];
      entry["fields"] = Json::Value(Json::arrayValue);
      for (const std::string& field : fields) entry["fields"].append(field);
      reports.append(entry);
    }
    out[kind] = reports;
  }
  return out;
}

Json::Value comparableList(const Json::Value& collections) {
  Json::Value out(Json::arrayValue);
  for (const Json::Value& collection : collections) out.append(comparable(collection));
  return out;
}

// The .exe describes the uhid devices as the Linux host does (which answers
// from the descriptor exactly as parsed here), but for what Windows does not
// give (see comparable): open or not.
TEST(HidCollectionsWineLab, CollectionsMatchTheLinuxHosts) {
  CommandClient client;
  struct Case {
    const char* name;
    const Bytes* descriptor;
    std::uint32_t product;
  };
  for (const Case& c : {Case{"unnumbered", &kDescriptor, 0x7781}, Case{"numbered, nested", &kNumberedNested, 0x7782}}) {
    SCOPED_TRACE(c.name);
    UhidOptions options;
    options.vendor = kVendor;
    options.product = c.product;
    std::unique_ptr<UhidDevice> device;
    const Json::Value entry = plugUntilListed(client, device, *c.descriptor, options);
    ASSERT_TRUE(device->ok()) << "/dev/uhid cannot be used: these tests run in the device lab";
    ASSERT_NE(device->hidrawPath(), "");
    ASSERT_FALSE(entry.isNull()) << "Wine never listed the device\nlog:\n" << client.host.log();
    const std::string path = entry["path"].asString();
    const Json::Value fromDescriptor = collectionsJson(parseReportDescriptor(c.descriptor->data(), c.descriptor->size()));
    const std::string expected = Json::FastWriter().write(comparableList(fromDescriptor));
    const Json::Value closed = HostSession::parse(client.result(call("hid_collections", path), 20000));
    EXPECT_EQ(Json::FastWriter().write(comparableList(closed)), expected) << "as the .exe answers:\n"
                                                                          << closed.toStyledString();
    ASSERT_EQ(client.result(call("hid_open_raw", path), 20000), "true");
    const Json::Value open = HostSession::parse(client.result(call("hid_collections", path), 20000));
    EXPECT_EQ(Json::FastWriter().write(comparableList(open)), expected);
    EXPECT_EQ(client.result(call("close", path), 20000), "null");
  }
}

// Reports by number under Windows: a short output report goes out padded to
// the longest, counting the page's bytes; feature reports by number.
TEST(HidReportsWineLab, ReportsByNumberBothWays) {
  CommandClient client;
  UhidOptions options;
  options.vendor = kVendor;
  options.product = 0x7783;
  std::unique_ptr<UhidDevice> device;
  const Json::Value entry = plugUntilListed(client, device, kNumberedNested, options);
  ASSERT_TRUE(device->ok()) << "/dev/uhid cannot be used: these tests run in the device lab";
  ASSERT_NE(device->hidrawPath(), "");
  ASSERT_FALSE(entry.isNull()) << "Wine never listed the device\nlog:\n" << client.host.log();
  const std::string path = entry["path"].asString();
  ASSERT_EQ(client.result(call("hid_open_raw", path), 20000), "true");

  Bytes data(100);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i + 1);
  EXPECT_EQ(client.result(call("hid_send_report", path, ",2," + b64Result(data)), 20000), "100");
  Bytes seen;
  ASSERT_TRUE(device->waitOutput(seen, 10000));
  Bytes expected = data;
  expected.insert(expected.begin(), 0x02);
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(client.result(call("hid_send_report", path, ",2," + b64Result(Bytes(101, 1))), 20000), "-101");

  EXPECT_EQ(client.result(call("hid_send_feature_report", path, ",3," + b64Result({9, 8, 7, 6})), 20000), "4");
  UhidSetReport request{};
  ASSERT_TRUE(device->waitSetReport(request, 10000));
  EXPECT_EQ(request.data, (Bytes{3, 9, 8, 7, 6}));
  // Windows moves every feature report at the longest's length (5 bytes here).
  device->setFeatureReply(3, {3, 1, 2, 3, 4});
  EXPECT_EQ(client.result(call("hid_receive_feature_report", path, ",3"), 20000), b64Result({3, 1, 2, 3, 4}));
  EXPECT_EQ(client.result(call("close", path), 20000), "null");
}

// Two top-level collections: a joystick with report 1 and a vendor
// collection with report 2. Linux makes one hidraw node of the HID device;
// Windows makes a path per collection, but Wine 8's HID class driver makes
// only one, for the first collection.
const Bytes kTwoCollections = {0x05, 0x01, 0x09, 0x04, 0xA1, 0x01, 0x85, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75,
                               0x08, 0x95, 0x04, 0x09, 0x30, 0x81, 0x02, 0xC0, 0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1,
                               0x01, 0x85, 0x02, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x10, 0x09, 0x01,
                               0x81, 0x02, 0x09, 0x01, 0x91, 0x02, 0xC0};

// The Linux host of this build, beside the .exe: the environment names the
// .exe and Wine for every other host the tests start.
std::unique_ptr<EventClient> linuxHost() {
  const std::string emulator = std::getenv("KORVANE_HOST_EMULATOR");
  ::unsetenv("KORVANE_HOST_EMULATOR");
  auto client = std::make_unique<EventClient>(std::vector<std::string>{}, KORVANE_HOST_BINARY);
  ::setenv("KORVANE_HOST_EMULATOR", emulator.c_str(), 1);
  return client;
}

// The first event `name` from `from` on, reading frames as they come; -1
// after `timeoutMs` without one.
long awaitEvent(EventClient& client, const std::string& name, std::size_t from, int timeoutMs) {
  for (;;) {
    for (std::size_t i = from; i < client.events.size(); ++i)
      if (client.events[i].name == name) return static_cast<long>(i);
    from = client.events.size();
    if (!client.waitEvents(client.events.size() + 1, timeoutMs)) return -1;
  }
}

Json::Value parsed(const std::string& text) { return HostSession::parse(text); }

// A page that watches the .exe under Wine and another that watches the
// Linux host see the same virtual device come and go, with the same facts,
// and both group its collections into one device. After the other HID
// tests: the uhid devices it destroys are held open by no program, and
// Wine 8's bus then picks up no device plugged in later.
TEST(DeviceWatchWineLab, ADevicePluggedInAndUnpluggedAsOnLinux) {
  ASSERT_NE(std::getenv("KORVANE_HOST_EMULATOR"), nullptr) << "runs the .exe under Wine";
  EventClient windows;
  std::unique_ptr<EventClient> native = linuxHost();
  ASSERT_EQ(windows.result(R"(["device_watch_start"])", 60000), "true") << windows.host.log();
  ASSERT_EQ(native->result(R"(["device_watch_start"])"), "true") << native->host.log();
  const std::string listing = "[\"hid_list\"," + std::to_string(kVendor) + ",30578]";
  const std::string ids = "[\"hid_device_ids\"," + std::to_string(kVendor) + ",30578]";
  EXPECT_EQ(windows.result(listing, 60000), "[]");

  UhidOptions options;
  options.vendor = kVendor;
  options.product = 30578;  // 0x7772
  options.name = "Korvane Watched";
  options.uniq = "WATCH-1";
  auto device = std::make_unique<UhidDevice>(kTwoCollections, options);
  ASSERT_TRUE(device->ok()) << "/dev/uhid cannot be used: these tests run in the device lab";
  ASSERT_NE(device->hidrawPath(), "");

  const long onLinux = awaitEvent(*native, "hidAdded", 0, 30000);
  ASSERT_GE(onLinux, 0) << native->host.log();
  // Wine's bus picks the device up from the udev daemon within seconds;
  // Wine's services then make its device nodes under emulation.
  const long onWindows = awaitEvent(windows, "hidAdded", 0, 120000);
  ASSERT_GE(onWindows, 0) << "no hidAdded from the .exe\nlisted: " << windows.result(listing, 60000)
                          << "\nlog:\n" << windows.host.log();
  const Json::Value windowsEntry = windows.events[onWindows].value;
  const Json::Value linuxEntry = native->events[onLinux].value;
  EXPECT_EQ(windowsEntry["path"].asString(), windows.events[onWindows].device);
  // Field for field: what Wine's bus reads of a device without a USB parent
  // differs in two fields only (manufacturer "hidraw", version 0).
  for (const char* field : {"vendor_id", "product_id", "serial_number", "product_string", "usage_page", "usage",
                            "interface_number", "locked"}) {
    EXPECT_EQ(windowsEntry[field], linuxEntry[field]) << field << "\n" << windowsEntry.toStyledString()
                                                      << linuxEntry.toStyledString();
  }
  // Exactly what "hid_list" gives.
  const Json::Value windowsListed = parsed(windows.result(listing, 60000));
  ASSERT_EQ(windowsListed.size(), 1u);
  EXPECT_EQ(windowsListed[0], windowsEntry);
  const Json::Value linuxListed = parsed(native->result(listing));
  ASSERT_EQ(linuxListed.size(), 1u);
  EXPECT_EQ(linuxListed[0], linuxEntry);

  // One physical device on both, and the lab's USB keyboard and mouse (one
  // vendor and product, two devices) stay two.
  for (EventClient* host : {&windows, native.get()}) {
    const Json::Value grouped = parsed(host->result(ids, 60000));
    ASSERT_EQ(grouped.size(), 1u) << grouped.toStyledString();
    EXPECT_NE(grouped[grouped.getMemberNames()[0]].asString(), "") << grouped.toStyledString();
    const Json::Value usb = parsed(host->result(R"(["hid_device_ids",1575,1])", 60000));
    ASSERT_EQ(usb.size(), 2u) << usb.toStyledString();
    const std::vector<std::string> paths = usb.getMemberNames();
    EXPECT_NE(usb[paths[0]], usb[paths[1]]) << usb.toStyledString();
  }

  // Stopped: a device plugged in raises nothing. (The first device stays
  // plugged in till then: when a uhid device that no program holds open is
  // destroyed, Wine 8's bus keeps it listed, two minutes later in one run,
  // and in two runs picked up no device plugged in after it, not even when
  // plugged in three times. So removals cannot be shown under Wine here.)
  EXPECT_EQ(windows.result(R"(["device_watch_stop"])", 60000), "true");
  const std::size_t windowsAtStop = windows.events.size();
  UhidOptions secondOptions = options;
  secondOptions.product = 30579;  // 0x7773
  secondOptions.uniq = "WATCH-2";
  auto second = std::make_unique<UhidDevice>(kTwoCollections, secondOptions);
  ASSERT_NE(second->hidrawPath(), "");
  // Until Wine lists it: its notification would have come by then.
  const std::string secondListing = "[\"hid_list\"," + std::to_string(kVendor) + ",30579]";
  bool listed = false;
  for (int attempt = 0; attempt < 60 && !listed; ++attempt) {
    listed = !parsed(windows.result(secondListing, 60000)).empty();
    if (!listed) std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  EXPECT_TRUE(listed) << "Wine never listed the second device";
  windows.collectFor(5000);
  EXPECT_EQ(windows.events.size(), windowsAtStop);

  // The Linux host, still watching, reports the first device's removal.
  device->destroy();
  const long goneOnLinux = awaitEvent(*native, "hidRemoved", onLinux, 30000);
  ASSERT_GE(goneOnLinux, 0);
  EXPECT_EQ(native->events[goneOnLinux].device, native->events[onLinux].device);
  EXPECT_TRUE(native->events[goneOnLinux].value.isNull());
  second->destroy();
  for (const HostEvent& event : windows.events) EXPECT_NE(event.name, "deviceWatchError") << event.data;
  EXPECT_EQ(windows.host.waitExit(30000), 0);
  EXPECT_EQ(native->host.waitExit(20000), 0);
}

// The lab's 8250 UART keeps data bits and parity, which a pseudo-terminal
// cannot: Wine's COM port settings reach the line as the page gave them.
TEST(SerialWineLab, DataBitsAndParityReachTheUart) {
  const char* uart = std::getenv("KORVANE_LAB_UART");
  const char* peerPath = std::getenv("KORVANE_LAB_UART_PEER");
  const char* prefix = std::getenv("WINEPREFIX");
  ASSERT_TRUE(uart != nullptr && peerPath != nullptr && prefix != nullptr) << "runs in the device lab";
  // COM50 is the lab VM's own UART, never a device of the machine outside it.
  const std::string link = std::string(prefix) + "/dosdevices/com50";
  ::unlink(link.c_str());
  ASSERT_EQ(::symlink(uart, link.c_str()), 0);

  struct Case {
    const char* options;
    unsigned dataBits;
    bool parity;
    bool oddParity;
    bool twoStopBits;
  };
  const Case cases[] = {
      {R"({"dataBits":7,"parityBit":2,"stopBits":0,"ctsFlowControl":0})", 7, true, false, false},
      {R"({"dataBits":5,"parityBit":1,"stopBits":2,"ctsFlowControl":0})", 5, true, true, true},
      {R"({"dataBits":8,"parityBit":0,"stopBits":0,"ctsFlowControl":0,"bitRate":115200})", 8, false, false, false},
  };
  const int peer = ::open(peerPath, O_RDWR | O_NOCTTY);
  ASSERT_GE(peer, 0);
  HostSession host;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    ASSERT_EQ(host.call(portCall("serial_open_raw", "COM50", c.options), 20000), true) << host.process.log();
    const LineSettings line = readLineSettings(uart);
    EXPECT_EQ(line.dataBits, c.dataBits);
    EXPECT_EQ(line.parity, c.parity);
    if (c.parity) {
      EXPECT_EQ(line.oddParity, c.oddParity);
    }
    EXPECT_EQ(line.twoStopBits, c.twoStopBits);
    // Bytes reach the far end of the cable, masked to the data bits.
    Json::Value send = portCall("serial_send_raw", "COM50");
    send.append(encode("\x15\x0a"));
    host.call(send, 20000);
    EXPECT_EQ(readBytes(peer, 2, 10000).size(), 2u);
    EXPECT_TRUE(host.call(portCall("serial_close", "COM50"), 20000).isNull());
  }
  ::close(peer);
  ::unlink(link.c_str());
  EXPECT_EQ(host.process.waitExit(20000), 0);
}

// The modem lines through Windows' EscapeCommFunction and
// GetCommModemStatus, on the UART in its own loopback mode (set through a
// descriptor of the test): DTR drives DSR and RTS drives CTS.
TEST(SerialWineLab, ModemLinesReachTheUart) {
  const char* uart = std::getenv("KORVANE_LAB_UART");
  const char* prefix = std::getenv("WINEPREFIX");
  ASSERT_TRUE(uart != nullptr && prefix != nullptr) << "runs in the device lab";
  const std::string link = std::string(prefix) + "/dosdevices/com50";
  ::unlink(link.c_str());
  ASSERT_EQ(::symlink(uart, link.c_str()), 0);
  const int loop = ::open(uart, O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(loop, 0);
  constexpr int kLineLoop = 0x8000;  // TIOCM_LOOP, which glibc's headers leave out
  int lines = kLineLoop;
  ASSERT_EQ(::ioctl(loop, TIOCMBIS, &lines), 0);

  HostSession host;
  ASSERT_EQ(host.call(portCall("serial_open_raw", "COM50", R"({"ctsFlowControl":0})"), 20000), true)
      << host.process.log();
  // DTR and RTS are up once the port is open, as on Linux: the line record
  // enables DTR whatever the port's earlier user left.
  const Json::Value opened = host.call(portCall("serial_get_signals", "COM50"), 20000);
  EXPECT_TRUE(opened["dataSetReady"].asBool()) << HostSession::text(opened);
  EXPECT_TRUE(opened["clearToSend"].asBool()) << HostSession::text(opened);
  const bool states[][2] = {{false, false}, {true, false}, {false, true}, {true, true}, {false, false}};
  for (const auto& state : states) {
    const std::string signals = std::string(R"({"dataTerminalReady":)") + (state[0] ? "true" : "false") +
                                R"(,"requestToSend":)" + (state[1] ? "true" : "false") + "}";
    SCOPED_TRACE(signals);
    EXPECT_EQ(host.call(portCall("serial_set_signals", "COM50", signals), 20000), true) << host.process.log();
    const Json::Value status = host.call(portCall("serial_get_signals", "COM50"), 20000);
    EXPECT_EQ(status["dataSetReady"].asBool(), state[0]) << HostSession::text(status);
    EXPECT_EQ(status["clearToSend"].asBool(), state[1]) << HostSession::text(status);
  }
  EXPECT_EQ(host.call(portCall("serial_set_signals", "COM50", R"({"break":true})"), 20000), true);
  EXPECT_EQ(host.call(portCall("serial_set_signals", "COM50", R"({"break":false})"), 20000), true);
  EXPECT_TRUE(host.call(portCall("serial_close", "COM50"), 20000).isNull());
  EXPECT_EQ(host.process.waitExit(20000), 0);
  ::ioctl(loop, TIOCMBIC, &lines);
  ::close(loop);
  ::unlink(link.c_str());
}

}  // namespace
