#pragma once
// Reads an open device's input reports on a thread of its own and hands them
// on as they arrive, so that a page gets its reports pushed instead of
// asking for each. Implemented per platform (hid_input_pump_linux.cpp,
// hid_input_pump_win.cpp: an overlapped ReadFile of its own and a stop event).
//
// Thread-safety: the access layer's hid_device record is unsynchronised (its
// last-error text, its blocking flag, any read state of its own), and the
// main thread goes on using it while a pump runs (writes, feature reports).
// So a pump never calls the access layer on the record and never touches its
// fields: it waits on the device's handle itself, with its own buffer, its
// own wake-up for stop and its own failure text. The kernel serialises a read
// on that handle against the main thread's writes and ioctls. The record must
// outlive the pump: destroy the pump before hid_close.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <boost/function.hpp>

#include "hid/hid_api.h"
#include "hid/hid_report_batch.h"

// The most a pump reads before it hands its reports on: 64 reports (the
// kernel keeps 63 for a hidraw reader), and at most 64 KiB of them. A device
// that sends as fast as the pump reads must not keep one drain, and the
// memory it holds, growing.
constexpr std::size_t kMaxReportsPerHandOn = 64;
constexpr std::size_t kMaxBytesPerHandOn = 64 * 1024;

// Both are called on the pump's thread, one call at a time.
struct HidInputHandlers {
  // The reports read since the last call (at most kMaxReportsPerHandOn, and
  // past kMaxBytesPerHandOn by no more than one report), oldest first, each
  // as hid_read_timeout gives it (report number first only on devices with
  // numbered reports) and whole however long. The handler may change the
  // batch; the pump clears it afterwards. It should return quickly: the
  // kernel keeps 63 reports for a reader and drops newer ones.
  boost::function<void(HidReportBatch& reports)> onReports;
  // Reading failed (the device was unplugged): called once, with the
  // system's text; the pump reads nothing more.
  boost::function<void(const std::string& reason)> onFailure;
};

class HidInputPump {
 public:
  // Stops the pump and joins its thread: promptly (a wake-up, not a timeout),
  // also while reports keep arriving. No handler runs after it returns.
  // Reports not yet read stay queued for the device's later reads.
  virtual ~HidInputPump() = default;
};

// Starts pumping `device`'s input reports into `handlers`. Null when no pump
// could be started, with the reason in `reason`. Called on the main thread.
std::unique_ptr<HidInputPump> startHidInputPump(hid_device* device, const HidInputHandlers& handlers,
                                                std::string& reason);

// For the platform files: starts `thread` running `pump`. An exception out of
// `pump` (a handler with no memory for an event) reaches the page as a
// failure instead of ending the process. False, with the reason, when no
// thread could be made. `handlers` must outlive the thread.
bool startPumpThread(std::thread& thread, const HidInputHandlers& handlers, const std::function<void()>& pump,
                     std::string& reason);
