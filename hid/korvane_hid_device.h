#pragma once
// One opened HID interface as a page sees it: base64 text in and out, sizes
// capped, and one process-wide read-result text that every read answers from.
//
// Sizes are bytes and count the report number byte. Every operation runs on
// the main (dispatch) thread; nothing here takes a lock. A device that is
// receiving has threads of its own (hid_input_receiver.h): they read its
// reports, call the two notifications given to startReceiving and set the
// atomic receiveFailed, nothing else. After a failed read the device is
// closed by the next operation on the main thread, because the access
// layer's record and the device lock table belong to that thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "hid/hid_api.h"
#include "hid/hid_event_output.h"
#include "hid/hid_input_receiver.h"
#include "hid/hid_report_guard.h"
#include "hid/hid_report_layout.h"

// Largest report a read or a feature report read may ask for.
constexpr std::uint32_t kLargestReportSize = 65;
// Report numbers a feature report read may ask for.
constexpr std::uint32_t kLargestReportNumber = 255;
// Longest base64 payload text accepted by write and sendFeatureReport.
constexpr std::size_t kLongestPayloadText = 130;
// Decoded byte counts that write and sendFeatureReport hand to the device.
// 64, not 65: the report number byte is part of the payload.
constexpr int kLeastWritableCount = 1;
constexpr int kMostWritableCount = 64;

constexpr int kNoOpenDevice = -100;
constexpr int kPayloadTextTooLong = -101;
// Answers of sendReport besides a byte count and kNoOpenDevice.
constexpr int kReportFailed = -1;
constexpr int kBadReportPayload = -101;
constexpr int kReportRefused = -102;

class KorvaneHIDDeviceCore {
 public:
  explicit KorvaneHIDDeviceCore(const std::string& path);
  virtual ~KorvaneHIDDeviceCore();
  KorvaneHIDDeviceCore(const KorvaneHIDDeviceCore&) = delete;
  KorvaneHIDDeviceCore& operator=(const KorvaneHIDDeviceCore&) = delete;

  // Answers whether a device, by its identity, is open already.
  typedef std::function<bool(const std::string& deviceId)> InUseCheck;

  // Opens `path` (byte for byte; one with a NUL byte inside names no device).
  // False also when this object is open already, when `inUse` says the
  // device is open already under another name, and when the interface is
  // not for pages (hid_report_guard.h): then `refusal`, if given, says why.
  // Does not touch the device lock table.
  bool open(const std::string& path, const InUseCheck& inUse = InUseCheck(), std::string* refusal = nullptr);

  // Whether the device still stands for a device that is there: false once
  // closed, and from the moment receiving has failed (the device is gone; it
  // is closed by the next operation). A device plugged in again under the
  // same device number may then be opened under another name.
  bool isOpen() const { return device != nullptr && !(receiver && receiver->readingFailed()); }

  // Names the opened device whatever path opened it; empty until open succeeds.
  const std::string& deviceId() const { return openedDeviceId; }

  // Stops receiving, then closes the device and unlocks its path; nothing
  // more when not open.
  void close();

  // Reads one report with a timeout in milliseconds (negative waits without
  // limit) and answers the read-result text: the base64 text of the last
  // report any read of any device object obtained. Reports of protected
  // collections (hid_report_guard.h) are dropped unseen, as if none came. It is process-wide, ""
  // at start; a read that fails empties it and closes the device, a read
  // that obtains nothing leaves it. "" when not open or size is above 65,
  // and while receiving, without reading: the reports go to onReport then.
  std::string read(std::uint32_t size, std::int32_t timeoutMs);

  // Reads without a timeout: takes every report already waiting and answers
  // the read-result text, which then holds the newest. In blocking mode it
  // first waits for one report.
  std::string read(std::uint32_t size);

  // Decoded byte count written (1 to 64), 0 when the device refused it, the
  // report belongs to a protected collection (logged) or the payload decodes
  // to nothing, the decoded count unwritten when it is above
  // 64 (or negative), kNoOpenDevice or kPayloadTextTooLong.
  int write(const std::string& payload);
  int sendFeatureReport(const std::string& payload);

  // Feature report `reportNumber` (0 for a device without numbered reports)
  // as base64 text, report number first; "" on failure, and without asking
  // the device when size is above 65, the number above 255 or the report is
  // a protected collection's (logged). The device stays open whatever happens.
  std::string getFeatureReport(std::uint32_t size, std::uint32_t reportNumber = 0);

  // The collections and reports of the open interface; null when not open.
  const HidReportLayout* reportLayout();

  // Sends output (kind kOutputReport) or feature report `reportNumber` with
  // the base64 `data` after its number, as long as the interface declares
  // it (report 0 and no other on an interface without numbered reports).
  // The data bytes sent; kReportFailed when the device failed it,
  // kNoOpenDevice, kBadReportPayload (not base64, a number above 255 or one
  // the interface does not declare, data longer than declared) or
  // kReportRefused (a protected collection's report; logged).
  int sendReport(HidReportKind kind, std::uint32_t reportNumber, const std::string& data);

  // Feature report `reportNumber` as base64 text, report number byte first,
  // as long as the interface declares it: "" on failure, for a number it
  // does not declare and for a protected report (logged); nothing when not
  // open.
  std::optional<std::string> receiveFeatureReport(std::uint32_t reportNumber);

  // 0, or kNoOpenDevice. Non-zero selects non-blocking mode.
  int setNonblocking(std::int32_t nonblock);

  // Called on the receiver's threads with base64 text: a report, or the
  // reason reading failed.
  typedef NotifyingHidEventOutput::Notification Notification;

  // From now on every input report goes to `output` as an event, whole and
  // in order, until stopReceiving or close. A read failure (unplug) goes to
  // it once, after the reports read before it, and ends receiving; the
  // device counts as closed from then on. True when open (a second start
  // changes nothing); false when not open or receiving could not be started
  // (logged).
  bool startReceiving(std::shared_ptr<HidEventOutput> output);
  // The same, with each report as base64 text to onReport and the failure's
  // text to onFailure (NotifyingHidEventOutput).
  bool startReceiving(const Notification& onReport, const Notification& onFailure);

  // What became of the input reports read while receiving, since the device
  // was opened (hid_input_receiver.h). Any thread.
  const HidReceiveCounts& receiveCounts() const { return counts; }

  // Ends receiving, if on, and returns once the receiver's threads have
  // ended: no notification follows. Prompt also when the page is slow to
  // take events (what was read and not yet handed on is then logged as not
  // sent). True when open, false when not.
  bool stopReceiving();

 private:
  typedef int (*ReportSender)(hid_device*, const unsigned char*, size_t);
  int sendPayload(const std::string& payload, ReportSender send, HidReportKind kind);
  // Reads with `readOnce` until it gives a report the page may have, none,
  // or a failure; protected reports are dropped on the way.
  template <typename Read>
  int readPermitted(Read readOnce, const unsigned char* report, std::uint32_t size);
  // Logs and answers true when report `reportNumber` of `kind` belongs to a
  // protected collection.
  bool refuses(HidReportKind kind, std::uint32_t reportNumber, const char* what);
  std::string finishRead(int lastResult);
  // The open record, after closing the device if receiving has failed; null
  // when not open.
  hid_device* openDevice();

  hid_device* device = nullptr;
  std::string path;
  std::string openedDeviceId;
  // Made at open, never changed while open; the receiver's threads share the guard.
  std::shared_ptr<const HidReportLayout> layout;
  std::shared_ptr<const HidReportGuard> guard;
  std::unique_ptr<HidInputReceiver> receiver;  // set while receiving
  HidReceiveCounts counts;                      // the receiver's threads count into it
  std::atomic<bool> receiveFailed{false};       // set by the receiver's thread
};

// The type that "hid_open_raw" creates and the host's table holds.
class KorvaneHIDDeviceNMH : public KorvaneHIDDeviceCore {
 public:
  KorvaneHIDDeviceNMH() : KorvaneHIDDeviceCore(std::string()) {}
};
