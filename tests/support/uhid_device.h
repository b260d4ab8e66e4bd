#pragma once
// A virtual HID device for tests in the device lab, made through /dev/uhid: the
// kernel treats it as real hardware, so it gets a /dev/hidrawN node, sysfs
// attributes and the kernel's own report handling. Needs root and the uhid
// module (the lab has both; the build machine has neither).
//
//   UhidDevice device(descriptor, {.vendor = 0x1209, .product = 0x0001});
//   std::string path = device.hidrawPath();     // "/dev/hidraw3", or "" after 2 s
//   device.sendInput({0x01, 0xAA});             // an input report, report number
//                                               // first only if the descriptor numbers them
//   device.setFeatureReply(0x05, {0x05, 1, 2}); // answer to GET_REPORT of feature 5
//   std::vector<uint8_t> out;
//   device.waitOutput(out, 1000);               // an output report the host wrote
//   device.destroy();                           // unplug (also done by the destructor)
//
// Report bytes are exactly what crosses the uhid interface: for an output
// report, the bytes the host wrote (a leading report number 0 is kept, unlike
// a USB device, where the kernel strips it); for a feature reply, the bytes
// the host's HIDIOCGFEATURE receives verbatim (report number first).
//
// Threads: a thread of the object's own answers the kernel's requests
// (GET_REPORT, SET_REPORT) and collects output reports; every public function
// may be called from the test's thread while it runs.

#include <cstdint>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct UhidOptions {
  std::string name = "Korvane Test Device";  // HID_NAME
  std::string uniq;                          // HID_UNIQ: the serial number string
  std::uint16_t bus = 0x03;                  // BUS_USB
  std::uint32_t vendor = 0x1209;
  std::uint32_t product = 0x0001;
  std::uint32_t version = 0x0100;
};

// A SET_REPORT request as the kernel made it (from HIDIOCSFEATURE).
struct UhidSetReport {
  std::uint8_t reportNumber;
  std::uint8_t reportType;  // UHID_FEATURE_REPORT, UHID_OUTPUT_REPORT or UHID_INPUT_REPORT
  std::vector<std::uint8_t> data;  // report number first, as the host sent it
};

class UhidDevice {
 public:
  // Creates the device; check ok() (false when /dev/uhid cannot be used).
  explicit UhidDevice(const std::vector<std::uint8_t>& descriptor, const UhidOptions& options = {});
  ~UhidDevice();
  UhidDevice(const UhidDevice&) = delete;
  UhidDevice& operator=(const UhidDevice&) = delete;

  bool ok() const { return fd_ >= 0; }
  // The /dev/hidrawN node of this device, waiting up to 2 s for the kernel to
  // make it; "" when it did not appear. The sysfs path of the hidraw class
  // device is sysfsPath() after that.
  std::string hidrawPath();
  std::string sysfsPath();

  // Sends one input report (UHID_INPUT2); false when the write failed.
  bool sendInput(const std::vector<std::uint8_t>& report);

  // The reply to GET_REPORT for a report number; without one the
  // device replies with an error (the host's ioctl then fails with EIO).
  void setFeatureReply(std::uint8_t reportNumber, const std::vector<std::uint8_t>& data);
  // When set, GET_REPORT and SET_REPORT are left unanswered (the kernel times
  // out after about 5 s); for tests of a device that hangs.
  void setSilent(bool silent);

  // Waits for the next output report the host wrote; false on timeout.
  bool waitOutput(std::vector<std::uint8_t>& report, int timeoutMs);
  // Waits for the next SET_REPORT; false on timeout. The device acknowledges
  // each one unless silent.
  bool waitSetReport(UhidSetReport& request, int timeoutMs);

  // Unplugs the device (UHID_DESTROY); the hidraw node goes away.
  void destroy();

 private:
  void serveEvents();
  bool writeEvent(const void* event);
  void answerGetReport(std::uint32_t id, std::uint8_t reportNumber);

  int fd_ = -1;
  int stopPipe_[2] = {-1, -1};
  std::string phys_;
  std::string hidrawPath_;
  std::string sysfsPath_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::uint8_t, std::vector<std::uint8_t>> featureReplies_;
  std::deque<std::vector<std::uint8_t>> outputs_;
  std::deque<UhidSetReport> setReports_;
  bool silent_ = false;
  bool destroyed_ = false;
};
