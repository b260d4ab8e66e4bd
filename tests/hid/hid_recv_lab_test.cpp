// Input reports pushed as "hidRecv" events, "hidError" on unplug, and feature
// reports by number: through the real binary over its pipes, on virtual HID
// devices made through /dev/uhid. Runs in the device lab (scripts/lab-test.sh).
// Each test ends by letting the host go and expects it to end cleanly, with
// no sanitizer report in its log (the suite also runs on a ThreadSanitizer
// build).

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>

#include "event_client.h"
#include "report_stream.h"
#include "support/uhid_device.h"
#include "support/uhid_plug.h"

namespace {

constexpr std::uint32_t kVendor = 0x1209;

// A sanitizer's allocator keeps freed blocks a while and shadows every byte:
// a process's resident memory says nothing of what it holds there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kResidentMemoryTells = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kResidentMemoryTells = false;
#else
constexpr bool kResidentMemoryTells = true;
#endif
#else
constexpr bool kResidentMemoryTells = true;
#endif

// Vendor page, numbered: input 1 (4 bytes) and 2 (8 bytes), feature 3 (2
// bytes) and 4 (3 bytes); the report number comes first in every report.
const Bytes kNumbered = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08,
                         0x85, 0x01, 0x95, 0x04, 0x09, 0x01, 0x81, 0x02,
                         0x85, 0x02, 0x95, 0x08, 0x09, 0x02, 0x81, 0x02,
                         0x85, 0x03, 0x95, 0x02, 0x09, 0x03, 0xB1, 0x02,
                         0x85, 0x04, 0x95, 0x03, 0x09, 0x04, 0xB1, 0x02, 0xC0};
// No report numbers, 512-byte input reports.
constexpr std::size_t kMidReportSize = 512;
const Bytes kMidReports = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00,
                           0x75, 0x08, 0x96, 0x00, 0x02, 0x09, 0x01, 0x81, 0x02, 0xC0};
// No report numbers, 4000-byte input reports: far longer than read_raw can
// ask for, and near the most a uhid device can send (4096).
constexpr std::size_t kLongReportSize = 4000;
const Bytes kLongReports = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00,
                            0x75, 0x08, 0x96, 0xA0, 0x0F, 0x09, 0x01, 0x81, 0x02, 0xC0};

// No report numbers, 3-byte input reports: a counter and nothing else, so
// that holding one costs far more than its bytes.
constexpr std::size_t kTinyReportSize = 3;
const Bytes kTinyReports = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00,
                            0x75, 0x08, 0x95, 0x03, 0x09, 0x01, 0x81, 0x02, 0xC0};

// What a process holds in memory (VmRSS), in KiB; -1 when it cannot be read.
long residentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// The reports the log counts as dropped for `path`.
unsigned droppedInLog(const std::vector<std::string>& logLines, const std::string& path) {
  unsigned dropped = 0;
  const std::string record = "HID device " + path + ": ";
  for (const std::string& line : logLines) {
    if (line.rfind(record, 0) == 0 && line.find(" input reports dropped: ") != std::string::npos) {
      dropped += static_cast<unsigned>(std::stoul(line.substr(record.size())));
    }
  }
  return dropped;
}

// `length` bytes counting up from `first`, after an optional report number.
Bytes report(std::size_t length, std::uint8_t first, int reportNumber = -1) {
  Bytes bytes;
  if (reportNumber >= 0) bytes.push_back(static_cast<std::uint8_t>(reportNumber));
  for (std::size_t i = 0; i < length; ++i) bytes.push_back(static_cast<std::uint8_t>(first + i));
  return bytes;
}

// Sends `count` counted reports of `length` bytes, one a millisecond: a
// full-speed USB device's fastest. (An unpaced uhid sender, over 20000 a
// second, outruns even a bare read() loop on the lab's one emulated CPU, and
// no device sends that fast; how fast the host can go is bench/'s question.)
void sendOneAMillisecond(UhidDevice& device, unsigned count, std::size_t length) {
  for (unsigned i = 0; i < count; ++i) {
    ASSERT_TRUE(device.sendInput(countedReport(i, length)));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The counters missing from `reports`, as "a-b c-d ...": what a failure shows.
std::string gapsIn(const std::vector<Bytes>& reports, unsigned sent) {
  std::string gaps;
  unsigned expected = 0;
  for (const Bytes& report : reports) {
    const unsigned counter = counterOf(report);
    if (counter > expected && counter <= sent) gaps += std::to_string(expected) + "-" + std::to_string(counter - 1) + " ";
    expected = counter + 1;
  }
  if (expected < sent) gaps += std::to_string(expected) + "-" + std::to_string(sent - 1);
  return gaps;
}

std::string b64Result(const Bytes& bytes) { return "\"" + base64Text(bytes.data(), bytes.size()) + "\""; }

std::string call(const std::string& command, const std::string& path, const std::string& rest = "") {
  return "[\"" + command + "\",\"" + path + "\"" + rest + "]";
}

class HidRecvLab : public ::testing::Test {
 protected:
  void TearDown() override {
    EXPECT_EQ(client.host.waitExit(), 0);
    const std::string log = client.host.log();
    EXPECT_EQ(log.find("Sanitizer"), std::string::npos) << log;
  }

  // Plugs in a device; its hidraw path, "" on failure.
  std::string plug(std::unique_ptr<UhidDevice>& device, const Bytes& descriptor, std::uint32_t product) {
    UhidOptions options;
    options.vendor = kVendor;
    options.product = product;
    return plugUhidDevice(device, descriptor, options);
  }

  // Plugs in, opens and starts receiving.
  std::string plugAndReceive(std::unique_ptr<UhidDevice>& device, const Bytes& descriptor, std::uint32_t product) {
    const std::string path = plug(device, descriptor, product);
    if (path.empty()) return path;
    EXPECT_EQ(result(call("hid_open_raw", path)), "true");
    EXPECT_EQ(result(call("hid_recv_start", path)), "true");
    return path;
  }

  std::vector<Bytes> reportsOf(const std::string& path) {
    std::vector<Bytes> reports;
    for (const HostEvent& event : client.eventsOf("hidRecv", path)) reports.push_back(event.bytes());
    return reports;
  }

  std::string result(const std::string& request) { return client.result(request); }

  EventClient client;
};

TEST_F(HidRecvLab, ReportsArriveWholeAndInOrderFromEachDevice) {
  std::unique_ptr<UhidDevice> plain, numbered, longer;
  const std::string plainPath = plugAndReceive(plain, kUnnumbered64, 0x0101);
  const std::string numberedPath = plugAndReceive(numbered, kNumbered, 0x0102);
  const std::string longerPath = plugAndReceive(longer, kLongReports, 0x0103);
  ASSERT_FALSE(plainPath.empty() || numberedPath.empty() || longerPath.empty());

  // As read_raw gives them: no report number where the device has none (a
  // leading 0 is data), the report number first where it has them, and a
  // report longer than read_raw's 65 bytes whole.
  const std::vector<Bytes> plainSent = {report(64, 0x00), report(64, 0x40), report(64, 0xF0)};
  const std::vector<Bytes> numberedSent = {report(4, 0x10, 1), report(8, 0x20, 2), report(4, 0x30, 1),
                                           report(8, 0x00, 2)};
  const std::vector<Bytes> longerSent = {report(kLongReportSize, 0x05), report(kLongReportSize, 0x06)};
  // Interleaved, as devices working side by side send them.
  const std::vector<std::pair<UhidDevice*, const std::vector<Bytes>*>> senders = {
      {plain.get(), &plainSent}, {numbered.get(), &numberedSent}, {longer.get(), &longerSent}};
  std::size_t total = 0;
  for (std::size_t i = 0; i < numberedSent.size(); ++i) {
    for (const auto& [device, sent] : senders) {
      if (i >= sent->size()) continue;
      ASSERT_TRUE(device->sendInput((*sent)[i]));
      ++total;
    }
  }
  ASSERT_TRUE(client.waitEvents(total)) << client.events.size() << " of " << total << " events";

  EXPECT_EQ(reportsOf(plainPath), plainSent);
  EXPECT_EQ(reportsOf(numberedPath), numberedSent);
  EXPECT_EQ(reportsOf(longerPath), longerSent);
  EXPECT_EQ(client.events.size(), total);  // nothing else, no report twice
}

// A burst far beyond what the kernel keeps for a reader (63 reports) and
// what the host's output pipe holds (about 90 of these events), sent while
// the page takes no events: the host goes on reading while its writes wait
// for the page, so every report arrives, in order, once the page reads.
TEST_F(HidRecvLab, ABurstArrivesCompleteWhileThePageTakesNoEvents) {
  std::unique_ptr<UhidDevice> device;
  const std::string path = plugAndReceive(device, kMidReports, 0x0111);
  ASSERT_FALSE(path.empty());
  constexpr unsigned kBurst = 504;
  sendOneAMillisecond(*device, kBurst, kMidReportSize);
  client.waitEvents(kBurst, 20000);
  const std::vector<Bytes> got = reportsOf(path);
  ASSERT_EQ(got.size(), kBurst) << "missing: " << gapsIn(got, kBurst);
  for (unsigned i = 0; i < kBurst; ++i) ASSERT_EQ(got[i], countedReport(i, kMidReportSize)) << "report " << i;
  // Every report is accounted for: read, and its event written.
  EXPECT_EQ(result(call("hid_recv_counts", path)), "{\"dropped\":0,\"read\":504,\"sent\":504}");
}

// A page that stops taking events does not make the host keep reports
// without limit: beyond 1 MiB waiting they are dropped, and the log counts
// every one.
TEST_F(HidRecvLab, ReportsBeyondWhatTheHostHoldsAreDroppedAndCounted) {
  std::unique_ptr<UhidDevice> device;
  const std::string path = plugAndReceive(device, kLongReports, 0x0112);
  ASSERT_FALSE(path.empty());
  // None taken meanwhile: 1 MiB holds 258 of these (with what holding each
  // costs besides its bytes), the host's output pipe about a dozen more.
  constexpr unsigned kSent = 400;
  sendOneAMillisecond(*device, kSent, kLongReportSize);
  client.collectFor(1000);
  ASSERT_TRUE(client.host.waitForLog(" input reports dropped")) << client.host.log();

  unsigned dropped = 0;
  for (const std::string& line : client.host.logLines()) {
    const std::string record = "HID device " + path + ": ";
    if (line.rfind(record, 0) == 0) dropped += static_cast<unsigned>(std::stoul(line.substr(record.size())));
  }
  const std::vector<Bytes> got = reportsOf(path);
  EXPECT_GT(dropped, 0u);
  EXPECT_EQ(got.size() + dropped, kSent) << "missing: " << gapsIn(got, kSent) << "\nlog:\n" << client.host.log();
  // The page is told as much as the log says.
  EXPECT_EQ(result(call("hid_recv_counts", path)), "{\"dropped\":" + std::to_string(dropped) +
                                                       ",\"read\":" + std::to_string(kSent) +
                                                       ",\"sent\":" + std::to_string(got.size()) + "}");
  for (std::size_t i = 1; i < got.size(); ++i) ASSERT_LT(counterOf(got[i - 1]), counterOf(got[i])) << "event " << i;
  EXPECT_EQ(got.front(), countedReport(0, kLongReportSize));  // the reports waiting are kept; newer ones are dropped
}

// The bound counts what holding a report costs, not only its bytes: a
// device of 3-byte reports that sends as fast as it can while the page takes
// no events makes the host hold about 15000 of them (1 MiB at 67 bytes
// each), where counting bytes alone let it hold 700000 and more (as many as
// 2 MiB of bytes, the batch being handed on included: over 40 MiB in the
// heap). What it holds is measured as its resident memory; the reports kept
// arrive in order once the page reads, and the log counts the dropped ones.
TEST_F(HidRecvLab, AFloodOfTinyReportsHoldsNoMoreThanTheBound) {
  std::unique_ptr<UhidDevice> device;
  const std::string path = plugAndReceive(device, kTinyReports, 0x0113);
  ASSERT_FALSE(path.empty());
  // Taken first, so that the threads and their memory are all in place.
  constexpr unsigned kWarmUp = 50;
  sendOneAMillisecond(*device, kWarmUp, kTinyReportSize);
  ASSERT_TRUE(client.waitEvents(kWarmUp));
  const long before = residentKiB(client.host.pid());

  // Unpaced: the host reads what it can of these, the kernel drops the rest.
  // Fewer where memory is not measured, enough to go beyond the bound.
  constexpr unsigned kSent = kResidentMemoryTells ? 200000 : 60000;
  for (unsigned i = kWarmUp; i < kWarmUp + kSent; ++i) ASSERT_TRUE(device->sendInput(countedReport(i, kTinyReportSize)));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const long after = residentKiB(client.host.pid());
  std::printf("[ measure  ] %u 3-byte reports, none taken: host VmRSS %ld KiB before, %ld KiB after (+%ld KiB)\n",
              kSent, before, after, after - before);
  ASSERT_GT(before, 0);
  // The bound is 1 MiB; the rest is the allocator's and the pump's slack.
  if (kResidentMemoryTells) {
    EXPECT_LT(after - before, 3 * 1024);
  }

  client.collectFor(2000);
  const std::vector<Bytes> got = reportsOf(path);
  ASSERT_GT(got.size(), kWarmUp);
  for (std::size_t i = 1; i < got.size(); ++i) ASSERT_LT(counterOf(got[i - 1]), counterOf(got[i])) << "event " << i;
  const unsigned dropped = droppedInLog(client.host.logLines(), path);
  std::printf("[ measure  ] %zu reports sent on as events, %u dropped by the host\n", got.size(), dropped);
  EXPECT_GT(dropped, 0u) << client.host.log();
  EXPECT_LE(got.size() + dropped, kWarmUp + kSent);
}

// No "hidRecv" follows the reply to hid_recv_stop or close, also while the
// device keeps sending; after a stop the device is still open and its
// reports wait for read_raw or the next start.
TEST_F(HidRecvLab, StopAndCloseEndTheEventsBeforeTheirReply) {
  for (const char* ending : {"hid_recv_stop", "close"}) {
    SCOPED_TRACE(ending);
    std::unique_ptr<UhidDevice> device;
    const std::string path = plugAndReceive(device, kUnnumbered64, 0x0121);
    ASSERT_FALSE(path.empty());
    ReportStream stream(*device);
    ASSERT_TRUE(client.waitEvents(client.events.size() + 20));
    const std::size_t before = client.events.size();
    EXPECT_EQ(result(call(ending, path)), std::string(ending) == "close" ? "null" : "true");
    const std::size_t atReply = client.events.size();
    client.collectFor(300);
    EXPECT_EQ(client.events.size(), atReply) << "events after the reply to " << ending;

    // Every report up to the reply came, in order, none twice or skipped.
    const std::vector<Bytes> got = reportsOf(path);
    ASSERT_GE(got.size(), before);
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(counterOf(got[i]), i) << "event " << i;

    if (std::string(ending) == "close") {
      EXPECT_EQ(result(call("hid_recv_start", path)), "null");
      EXPECT_EQ(result(call("hid_recv_stop", path)), "null");
      EXPECT_EQ(result(call("hid_recv_counts", path)), "null");
    } else {
      EXPECT_EQ(result(call("hid_recv_stop", path)), "true");  // stopped already: nothing changes
      const std::string waiting = result(call("read_raw", path, ",64,2000"));
      EXPECT_NE(waiting, "\"\"");
      EXPECT_EQ(result(call("hid_recv_start", path)), "true");
      ASSERT_TRUE(client.waitEvents(client.events.size() + 5));
      EXPECT_EQ(result(call("close", path)), "null");
    }
    stream.stop();
    client.events.clear();
  }
}

TEST_F(HidRecvLab, ReadRawAnswersEmptyWhileReceivingAndASecondStartChangesNothing) {
  std::unique_ptr<UhidDevice> device;
  const std::string path = plugAndReceive(device, kUnnumbered64, 0x0131);
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(result(call("hid_recv_start", path)), "true");

  // A report read before receiving starts is the read-result text; while
  // receiving read_raw answers "" whatever that text holds.
  ASSERT_TRUE(device->sendInput(report(64, 0x11)));
  ASSERT_TRUE(client.waitEvents(1));
  for (const char* sizeAndTimeout : {",64,0", ",64,500", ",64", ",65,-1"}) {
    EXPECT_EQ(result(call("read_raw", path, sizeAndTimeout)), "\"\"") << sizeAndTimeout;
  }
  ASSERT_TRUE(device->sendInput(report(64, 0x22)));
  ASSERT_TRUE(client.waitEvents(2));
  client.collectFor(200);
  // One pump, however often started: each report once.
  EXPECT_EQ(reportsOf(path), (std::vector<Bytes>{report(64, 0x11), report(64, 0x22)}));

  // Stopped, read_raw reads again.
  EXPECT_EQ(result(call("hid_recv_stop", path)), "true");
  ASSERT_TRUE(device->sendInput(report(64, 0x33)));
  EXPECT_EQ(result(call("read_raw", path, ",64,2000")), b64Result(report(64, 0x33)));
  // Writes and feature reports go on while receiving.
  EXPECT_EQ(result(call("hid_recv_start", path)), "true");
  EXPECT_EQ(result(call("write_raw", path, ",\"AAEC\"")), "3");
  Bytes written;
  ASSERT_TRUE(device->waitOutput(written, 2000));
  EXPECT_EQ(written.size(), 65u);
  device->setFeatureReply(0, {0x00, 0x5A});
  EXPECT_EQ(result(call("get_feature_report_raw", path, ",65")), b64Result({0x00, 0x5A}));
}

TEST_F(HidRecvLab, UnplugWhileReceivingGivesOneHidErrorAndClosesTheDevice) {
  std::unique_ptr<UhidDevice> device;
  const std::string path = plugAndReceive(device, kUnnumbered64, 0x0141);
  ASSERT_FALSE(path.empty());
  ASSERT_TRUE(device->sendInput(report(64, 0x01)));
  ASSERT_TRUE(client.waitEvents(1));
  device->destroy();
  ASSERT_TRUE(client.waitEvents(2));
  client.collectFor(300);
  ASSERT_EQ(client.events.size(), 2u);
  const HostEvent& failure = client.events[1];
  EXPECT_EQ(failure.name, "hidError");
  EXPECT_EQ(failure.device, path);
  EXPECT_EQ(failure.data, "Input/output error");  // the system's text of the failed read (EIO)

  // Closed, as after a failed read_raw, but the path stays taken until close,
  // and what became of its reports can still be asked.
  EXPECT_EQ(result(call("hid_recv_counts", path)), "{\"dropped\":0,\"read\":1,\"sent\":1}");
  for (const auto& [request, answer] : std::vector<std::pair<std::string, std::string>>{
           {call("hid_recv_start", path), "false"},
           {call("hid_recv_stop", path), "false"},
           {call("read_raw", path, ",64,0"), "\"\""},
           {call("write_raw", path, ",\"AAEC\""), "-100"},
           {call("get_feature_report_raw", path, ",65,0"), "\"\""},
           {call("set_nonblocking", path), "-100"},
           {call("hid_open_raw", path), "null"},
       }) {
    EXPECT_EQ(result(request), answer) << request;
  }
  // Closed means released: plugged in again, the device gets the same node,
  // unlocked, and opens once the page has closed the old one.
  std::unique_ptr<UhidDevice> again;
  ASSERT_EQ(plug(again, kUnnumbered64, 0x0141), path);
  EXPECT_NE(result("[\"hid_list\",4617,321]").find("\"locked\":0"), std::string::npos);
  EXPECT_EQ(result(call("close", path)), "null");
  EXPECT_EQ(result(call("hid_open_raw", path)), "true");
  EXPECT_EQ(client.events.size(), 2u);
}

TEST_F(HidRecvLab, FeatureReportsByNumber) {
  std::unique_ptr<UhidDevice> device;
  const std::string path = plug(device, kNumbered, 0x0151);
  ASSERT_FALSE(path.empty());
  ASSERT_EQ(result(call("hid_open_raw", path)), "true");
  // The device answers each number with its own bytes, number first;
  // anything else it refuses.
  device->setFeatureReply(0, {0x00, 0xA0});
  device->setFeatureReply(3, {0x03, 0xB1, 0xB2});
  device->setFeatureReply(4, {0x04, 0xC1, 0xC2, 0xC3});
  device->setFeatureReply(255, {0xFF, 0xD1});
  struct Case {
    std::string arguments;  // elements 2 and on
    std::string answer;
  };
  for (const Case& c : std::vector<Case>{
           {",65", b64Result({0x00, 0xA0})},  // no number: 0, as before
           {",65,null", b64Result({0x00, 0xA0})},
           {",65,3", b64Result({0x03, 0xB1, 0xB2})},
           {",65,4", b64Result({0x04, 0xC1, 0xC2, 0xC3})},
           {",65,4.9", b64Result({0x04, 0xC1, 0xC2, 0xC3})},  // reals are truncated, as for the size
           {",65,255", b64Result({0xFF, 0xD1})},
           {",3,4", b64Result({0x04, 0xC1, 0xC2})},  // the size still caps the answer
           {",65,5", "\"\""},                        // the device refuses it
           {",65,256", "\"\""},                      // no such report number: the device is not asked
           {",66,3", "\"\""},
           {",65,\"3\"", "null"},  // does not convert, as a size that is text
           {",65,-1", "null"},
           {",65,[3]", "null"},
       }) {
    EXPECT_EQ(result(call("get_feature_report_raw", path, c.arguments)), c.answer) << c.arguments;
  }
  EXPECT_TRUE(client.host.waitForLog("Type is not convertible to uint: "));
  EXPECT_TRUE(client.host.waitForLog("Negative integer can not be converted to unsigned integer: "));
  // Failures leave the device open.
  EXPECT_EQ(result(call("get_feature_report_raw", path, ",65,3")), b64Result({0x03, 0xB1, 0xB2}));
}

TEST_F(HidRecvLab, HostEndsWhileDevicesKeepSending) {
  std::unique_ptr<UhidDevice> first, second;
  const std::string a = plugAndReceive(first, kUnnumbered64, 0x0161);
  const std::string b = plugAndReceive(second, kUnnumbered64, 0x0162);
  ASSERT_FALSE(a.empty() || b.empty());
  ReportStream streamA(*first), streamB(*second);
  ASSERT_TRUE(client.waitEvents(20));
  client.host.closeInput();
  EXPECT_EQ(client.host.waitExit(), 0);
  EXPECT_TRUE(client.host.waitForLog("Korvane Device NMH shutdown"));
}

}  // namespace
