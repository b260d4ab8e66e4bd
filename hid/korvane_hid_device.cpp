#include "hid/korvane_hid_device.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "channel/payload_text.h"
#include "codec/base64.h"
#include "hid/hid_platform.h"
#include "platform/device_lock_table.h"
#include "channel/log.h"

namespace {

// Process-wide on purpose: a read that obtains nothing answers the report the
// previous successful read obtained, whichever device that came from. Only
// the dispatch thread touches it.
std::string& sharedReadResult() {
  static std::string text;
  return text;
}

struct FreeDeleter {
  void operator()(unsigned char* bytes) const { std::free(bytes); }
};

// A count the layer reports beyond what was asked for is never trusted past
// the buffer it was given.
std::size_t reportedBytes(int result, std::uint32_t size) {
  return std::min(static_cast<std::size_t>(result), static_cast<std::size_t>(size));
}

// A report replaces the read-result text only when it encodes to something.
// It is encoded into a second text kept for the purpose, then the two trade
// places: a page that polls report after report costs no allocation.
void keepReport(const unsigned char* report, int result, std::uint32_t size) {
  if (result <= 0) return;
  static std::string encoded;
  encoded.clear();
  try {
    appendBase64(encoded, report, reportedBytes(result, size));
  } catch (const std::bad_alloc&) {
    return;  // as a report that encodes to nothing
  }
  if (!encoded.empty()) sharedReadResult().swap(encoded);
}

// Strict base64 (RFC 4648, with padding): the codec itself takes anything.
bool isBase64(const std::string& text) {
  if (text.size() % 4 != 0) return false;
  std::size_t padding = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '=') {
      if (i + 2 < text.size()) return false;  // only the last two may pad
      ++padding;
      continue;
    }
    if (padding > 0) return false;
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!letter && c != '+' && c != '/') return false;
  }
  return true;
}

const char* kindName(HidReportKind kind) {
  return kind == kInputReport ? "input" : kind == kOutputReport ? "output" : "feature";
}

// The data bytes the interface declares for a report; none when it declares
// no such report (any number but 0 on an interface without numbered reports).
std::optional<std::size_t> declaredLength(const HidReportLayout& layout, HidReportKind kind,
                                          std::uint32_t reportNumber) {
  if (reportNumber > 0xFF || (!layout.numberedReports && reportNumber != 0)) return std::nullopt;
  const auto found = layout.reportLengths[kind].find(static_cast<std::uint8_t>(reportNumber));
  if (found == layout.reportLengths[kind].end()) return std::nullopt;
  return found->second;
}

}  // namespace

KorvaneHIDDeviceCore::KorvaneHIDDeviceCore(const std::string& openedPath) : path(openedPath) {}

KorvaneHIDDeviceCore::~KorvaneHIDDeviceCore() { close(); }

bool KorvaneHIDDeviceCore::open(const std::string& newPath, const InUseCheck& inUse, std::string* refusal) {
  // A second open would lose the first device's record.
  if (device != nullptr) return false;
  // The layer sees the path only up to its first NUL: "X\0Y" would open X
  // while the tables and the lock table knew it as "X\0Y".
  if (newPath.find('\0') != std::string::npos) return false;
  hid_device* opened = hid_open_path(newPath.c_str());
  if (opened == nullptr) return false;
  std::string id = openHidDeviceId(opened);
  // Checked before the record is kept: closing this object must not unlock
  // the other name, which may differ from this one only in letter case.
  if (inUse && inUse(id)) {
    hid_close(opened);
    return false;
  }
  // Whether a page may use the interface is decided before the page can.
  auto readLayout = std::make_shared<HidReportLayout>();
  if (!readOpenHidReportLayout(opened, *readLayout)) {
    hid_close(opened);
    if (refusal) *refusal = "its report descriptor cannot be read";
    return false;
  }
  auto readGuard = std::make_shared<const HidReportGuard>(*readLayout);
  if (!readGuard->openRefusal().empty()) {
    hid_close(opened);
    if (refusal) *refusal = readGuard->openRefusal();
    return false;
  }
  layout = std::move(readLayout);
  guard = std::move(readGuard);
  device = opened;
  path = newPath;
  openedDeviceId = std::move(id);
  return true;
}

void KorvaneHIDDeviceCore::close() {
  receiver.reset();  // joins: receiving never outlives the record it reads from
  receiveFailed = false;
  if (device == nullptr) return;
  hid_close(device);
  device = nullptr;
  layout.reset();
  guard.reset();
  KorvaneDevicePluginCore::unlockDevice(path);
}

hid_device* KorvaneHIDDeviceCore::openDevice() {
  // The receiver only says that reading failed: closing happens here, on the
  // thread that owns the record and the lock table, before the operation
  // looks at the device. A page that heard "failed" finds it closed.
  if (receiveFailed.load()) close();
  return device;
}

std::string KorvaneHIDDeviceCore::read(std::uint32_t size, std::int32_t timeoutMs) {
  // While receiving the reports go to the events: two readers would split
  // one stream between them.
  if (openDevice() == nullptr || receiver || size > kLargestReportSize) return std::string();
  unsigned char report[kLargestReportSize];
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  bool first = true;
  const auto readOnce = [&](std::size_t length) {
    int wait = timeoutMs;
    if (!first && timeoutMs > 0) {
      // A protected report took part of the time: wait only for the rest.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      wait = static_cast<int>(std::max<decltype(left)>(left, 0));
    }
    first = false;
    return hid_read_timeout(device, report, length, wait);
  };
  const int result = readPermitted(readOnce, report, size);
  keepReport(report, result, size);
  return finishRead(result);
}

std::string KorvaneHIDDeviceCore::read(std::uint32_t size) {
  if (openDevice() == nullptr || receiver || size > kLargestReportSize) return std::string();
  unsigned char report[kLargestReportSize];
  // In blocking mode the first read waits for a report. The following ones
  // take only what is already queued: waiting again would hold the host for
  // ever once the device falls silent. In non-blocking mode hid_read does not
  // wait either, so both reads behave alike there.
  int result = readPermitted([&](std::size_t length) { return hid_read(device, report, length); }, report, size);
  while (result > 0) {
    keepReport(report, result, size);
    result = readPermitted([&](std::size_t length) { return hid_read_timeout(device, report, length, 0); }, report,
                           size);
  }
  return finishRead(result);
}

// Without protected input reports the read is the layer's, untouched. With
// them, at least the report number byte is read (a read of 0 bytes would
// take the report unseen), and the answer never counts more than `size`.
template <typename Read>
int KorvaneHIDDeviceCore::readPermitted(Read readOnce, const unsigned char* report, std::uint32_t size) {
  if (!guard->guardsInput()) return readOnce(size);
  const std::size_t length = std::max<std::uint32_t>(size, 1);
  for (;;) {
    const int result = readOnce(length);
    if (result <= 0) return result;
    if (!guard->withholdsInput(report, reportedBytes(result, static_cast<std::uint32_t>(length)))) {
      return std::min(result, static_cast<int>(size));
    }
  }
}

// A failed read means the device is gone or broken: it is closed (and so
// unlocked) but stays in the host's table until the page closes it.
std::string KorvaneHIDDeviceCore::finishRead(int lastResult) {
  if (lastResult < 0) {
    sharedReadResult().clear();
    close();
  }
  return sharedReadResult();
}

int KorvaneHIDDeviceCore::write(const std::string& payload) {
  return sendPayload(payload, &hid_write, kOutputReport);
}

int KorvaneHIDDeviceCore::sendFeatureReport(const std::string& payload) {
  return sendPayload(payload, &hid_send_feature_report, kFeatureReport);
}

bool KorvaneHIDDeviceCore::refuses(HidReportKind kind, std::uint32_t reportNumber, const char* what) {
  if (!guard->isProtected(kind, reportNumber)) return false;
  logRecord("HID device " + printableText(path) + ": " + what + " of " + kindName(kind) + " report " +
            std::to_string(reportNumber) + " refused: it belongs to a keyboard, mouse or system control");
  return true;
}

int KorvaneHIDDeviceCore::sendPayload(const std::string& payload, ReportSender send, HidReportKind kind) {
  if (openDevice() == nullptr) return kNoOpenDevice;
  if (payload.size() > kLongestPayloadText) return kPayloadTextTooLong;
  int count = 0;
  const std::unique_ptr<unsigned char, FreeDeleter> bytes(
      decodePayload(payload.data(), static_cast<int>(payload.size()), &count));
  // The first decoded byte is the report number, so the payload carries it.
  if (count >= kLeastWritableCount && count <= kMostWritableCount) {
    // A refused report answers as one the device refused.
    if (!bytes || refuses(kind, bytes.get()[0], "sending") ||
        send(device, bytes.get(), static_cast<std::size_t>(count)) < 1) {
      count = 0;
    }
  }
  return count;
}

std::string KorvaneHIDDeviceCore::getFeatureReport(std::uint32_t size, std::uint32_t reportNumber) {
  if (openDevice() == nullptr || size > kLargestReportSize || reportNumber > kLargestReportNumber) {
    return std::string();
  }
  if (refuses(kFeatureReport, reportNumber, "reading")) return std::string();
  // The first byte asks for the report number; the rest goes out as zeros.
  unsigned char report[kLargestReportSize] = {};
  report[0] = static_cast<unsigned char>(reportNumber);
  const int result = hid_get_feature_report(device, report, size);
  if (result < 0) return std::string();
  return base64Text(report, reportedBytes(result, size));
}

const HidReportLayout* KorvaneHIDDeviceCore::reportLayout() {
  return openDevice() == nullptr ? nullptr : layout.get();
}

int KorvaneHIDDeviceCore::sendReport(HidReportKind kind, std::uint32_t reportNumber, const std::string& data) {
  if (openDevice() == nullptr) return kNoOpenDevice;
  const std::optional<std::size_t> declared = declaredLength(*layout, kind, reportNumber);
  if (!declared) return kBadReportPayload;
  if (refuses(kind, reportNumber, "sending")) return kReportRefused;
  // Checked before decoding, so that no text is decoded far past the report.
  if (!isBase64(data) || data.size() / 4 * 3 > *declared + 2) return kBadReportPayload;
  int count = 0;
  const std::unique_ptr<unsigned char, FreeDeleter> decoded(
      data.empty() ? nullptr : unbase64(data.data(), static_cast<int>(data.size()), &count));
  if (count < 0 || static_cast<std::size_t>(count) > *declared) return kBadReportPayload;
  if (count > 0 && !decoded) return kReportFailed;  // no memory
  std::vector<unsigned char> report(static_cast<std::size_t>(count) + 1);
  report[0] = static_cast<unsigned char>(reportNumber);
  if (count > 0) std::copy(decoded.get(), decoded.get() + count, report.begin() + 1);
  const int sent = kind == kOutputReport ? writeOutputReportExactly(device, report.data(), report.size())
                                         : hid_send_feature_report(device, report.data(), report.size());
  // The system's count is not the page's: Windows counts the padding of a
  // short report, and Wine leaves out a numbered report's number byte.
  return sent < 1 ? kReportFailed : count;
}

std::optional<std::string> KorvaneHIDDeviceCore::receiveFeatureReport(std::uint32_t reportNumber) {
  if (openDevice() == nullptr) return std::nullopt;
  const std::optional<std::size_t> declared = declaredLength(*layout, kFeatureReport, reportNumber);
  if (!declared || refuses(kFeatureReport, reportNumber, "reading")) return std::string();
  std::vector<unsigned char> report(*declared + 1);
  report[0] = static_cast<unsigned char>(reportNumber);
  const int result = hid_get_feature_report(device, report.data(), report.size());
  if (result < 1) return std::string();
  return base64Text(report.data(), std::min(static_cast<std::size_t>(result), report.size()));
}

int KorvaneHIDDeviceCore::setNonblocking(std::int32_t nonblock) {
  if (openDevice() == nullptr) return kNoOpenDevice;
  hid_set_nonblocking(device, nonblock);
  return 0;
}

bool KorvaneHIDDeviceCore::startReceiving(std::shared_ptr<HidEventOutput> output) {
  if (openDevice() == nullptr) return false;
  if (receiver) return true;
  // Set before the page hears of the failure, so that whatever it asks next
  // finds the device closed.
  const boost::function<void()> markFailed = [this] { receiveFailed = true; };
  receiver = std::make_unique<HidInputReceiver>(path, std::move(output), counts, markFailed, guard);
  std::string reason;
  if (receiver->start(device, reason)) return true;
  receiver.reset();
  logRecord("HID device " + path + ": cannot receive: " + reason);
  return false;
}

bool KorvaneHIDDeviceCore::startReceiving(const Notification& onReport, const Notification& onFailure) {
  return startReceiving(std::make_shared<NotifyingHidEventOutput>(onReport, onFailure));
}

bool KorvaneHIDDeviceCore::stopReceiving() {
  if (openDevice() == nullptr) return false;
  receiver.reset();
  // A failure met just before receiving stopped has been reported by now:
  // answer as the page will find the device.
  return openDevice() != nullptr;
}
