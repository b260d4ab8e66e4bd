#include "hid/korvane_hid_device.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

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
void keepReport(const unsigned char* report, int result, std::uint32_t size) {
  if (result <= 0) return;
  std::string text = base64Text(report, reportedBytes(result, size));
  if (!text.empty()) sharedReadResult() = std::move(text);
}

}  // namespace

KorvaneHIDDeviceCore::KorvaneHIDDeviceCore(const std::string& openedPath) : path(openedPath) {}

KorvaneHIDDeviceCore::~KorvaneHIDDeviceCore() { close(); }

bool KorvaneHIDDeviceCore::open(const std::string& newPath, const InUseCheck& inUse) {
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
  const int result = hid_read_timeout(device, report, size, timeoutMs);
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
  int result = hid_read(device, report, size);
  while (result > 0) {
    keepReport(report, result, size);
    result = hid_read_timeout(device, report, size, 0);
  }
  return finishRead(result);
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

int KorvaneHIDDeviceCore::write(const std::string& payload) { return sendPayload(payload, &hid_write); }

int KorvaneHIDDeviceCore::sendFeatureReport(const std::string& payload) {
  return sendPayload(payload, &hid_send_feature_report);
}

int KorvaneHIDDeviceCore::sendPayload(const std::string& payload, ReportSender send) {
  if (openDevice() == nullptr) return kNoOpenDevice;
  if (payload.size() > kLongestPayloadText) return kPayloadTextTooLong;
  int count = 0;
  const std::unique_ptr<unsigned char, FreeDeleter> bytes(
      decodePayload(payload.data(), static_cast<int>(payload.size()), &count));
  // The first decoded byte is the report number, so the payload carries it.
  if (count >= kLeastWritableCount && count <= kMostWritableCount) {
    if (!bytes || send(device, bytes.get(), static_cast<std::size_t>(count)) < 1) count = 0;
  }
  return count;
}

std::string KorvaneHIDDeviceCore::getFeatureReport(std::uint32_t size, std::uint32_t reportNumber) {
  if (openDevice() == nullptr || size > kLargestReportSize || reportNumber > kLargestReportNumber) {
    return std::string();
  }
  // The first byte asks for the report number; the rest goes out as zeros.
  unsigned char report[kLargestReportSize] = {};
  report[0] = static_cast<unsigned char>(reportNumber);
  const int result = hid_get_feature_report(device, report, size);
  if (result < 0) return std::string();
  return base64Text(report, reportedBytes(result, size));
}

int KorvaneHIDDeviceCore::setNonblocking(std::int32_t nonblock) {
  if (openDevice() == nullptr) return kNoOpenDevice;
  hid_set_nonblocking(device, nonblock);
  return 0;
}

bool KorvaneHIDDeviceCore::startReceiving(const Notification& onReport, const Notification& onFailure) {
  if (openDevice() == nullptr) return false;
  if (receiver) return true;
  const Notification reportFailure = [this, onFailure](const std::string& reason) {
    // Set before the page hears of it, so that whatever it asks next finds
    // the device closed.
    receiveFailed = true;
    if (onFailure) onFailure(reason);
  };
  const Notification relayReport = [onReport](const std::string& text) {
    if (onReport) onReport(text);
  };
  receiver = std::make_unique<HidInputReceiver>(path, relayReport, reportFailure);
  std::string reason;
  if (receiver->start(device, reason)) return true;
  receiver.reset();
  logRecord("HID device " + path + ": cannot receive: " + reason);
  return false;
}

bool KorvaneHIDDeviceCore::stopReceiving() {
  if (openDevice() == nullptr) return false;
  receiver.reset();
  // A failure met just before receiving stopped has been reported by now:
  // answer as the page will find the device.
  return openDevice() != nullptr;
}
