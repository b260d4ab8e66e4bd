#pragma once
// One opened HID interface as a page sees it: base64 text in and out, sizes
// capped, and one process-wide read-result text that every read answers from.
//
// Sizes are bytes and count the report number byte. Every operation runs on
// the main (dispatch) thread; nothing here takes a lock.

#include <cstdint>
#include <functional>
#include <string>

#include "hid/hid_api.h"

// Largest report a read or a feature report read may ask for.
constexpr std::uint32_t kLargestReportSize = 65;
// Longest base64 payload text accepted by write and sendFeatureReport.
constexpr std::size_t kLongestPayloadText = 130;
// Decoded byte counts that write and sendFeatureReport hand to the device.
// 64, not 65: the report number byte is part of the payload.
constexpr int kLeastWritableCount = 1;
constexpr int kMostWritableCount = 64;

constexpr int kNoOpenDevice = -100;
constexpr int kPayloadTextTooLong = -101;

class KorvaneHIDDeviceCore {
 public:
  explicit KorvaneHIDDeviceCore(const std::string& path);
  virtual ~KorvaneHIDDeviceCore();
  KorvaneHIDDeviceCore(const KorvaneHIDDeviceCore&) = delete;
  KorvaneHIDDeviceCore& operator=(const KorvaneHIDDeviceCore&) = delete;

  // Answers whether a device, by its identity, is open already.
  typedef std::function<bool(const std::string& deviceId)> InUseCheck;

  // Opens `path` (byte for byte; one with a NUL byte inside names no device).
  // False also when this object is open already, and when `inUse` says the
  // device is open already under another name. Does not touch the device
  // lock table.
  bool open(const std::string& path, const InUseCheck& inUse = InUseCheck());

  bool isOpen() const { return device != nullptr; }

  // Names the opened device whatever path opened it; empty until open succeeds.
  const std::string& deviceId() const { return openedDeviceId; }

  // Closes the device and unlocks its path; nothing at all when not open.
  void close();

  // Reads one report with a timeout in milliseconds (negative waits without
  // limit) and answers the read-result text: the base64 text of the last
  // report any read of any device object obtained. It is process-wide, ""
  // at start; a read that fails empties it and closes the device, a read
  // that obtains nothing leaves it. "" when not open or size is above 65.
  std::string read(std::uint32_t size, std::int32_t timeoutMs);

  // Reads without a timeout: takes every report already waiting and answers
  // the read-result text, which then holds the newest. In blocking mode it
  // first waits for one report.
  std::string read(std::uint32_t size);

  // Decoded byte count written (1 to 64), 0 when the device refused it or the
  // payload decodes to nothing, the decoded count unwritten when it is above
  // 64 (or negative), kNoOpenDevice or kPayloadTextTooLong.
  int write(const std::string& payload);
  int sendFeatureReport(const std::string& payload);

  // Feature report with report number 0 as base64 text; "" on failure. The
  // device stays open whatever happens.
  std::string getFeatureReport(std::uint32_t size);

  // 0, or kNoOpenDevice. Non-zero selects non-blocking mode.
  int setNonblocking(std::int32_t nonblock);

 private:
  typedef int (*ReportSender)(hid_device*, const unsigned char*, size_t);
  int sendPayload(const std::string& payload, ReportSender send);
  std::string finishRead(int lastResult);

  hid_device* device = nullptr;
  std::string path;
  std::string openedDeviceId;
};

// The type that "hid_open_raw" creates and the host's table holds.
class KorvaneHIDDeviceNMH : public KorvaneHIDDeviceCore {
 public:
  KorvaneHIDDeviceNMH() : KorvaneHIDDeviceCore(std::string()) {}
};
