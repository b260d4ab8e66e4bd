#pragma once
// Receiving one device's input reports as notifications: the platform's pump
// (hid_input_pump.h) reads each report the moment it arrives and queues it;
// a relay thread of this object encodes the queued reports as base64 text
// and hands them on, in order. Reading never waits for the page: the kernel
// keeps 64 reports for a reader that falls behind and drops newer ones,
// while here a burst waits in the queue (up to kMaxQueuedBytes).
//
// Threads: the pump's thread only queues; the relay thread calls both
// notifications, one call at a time. Construction and destruction happen on
// the main thread. The queue is the only state the two threads share, under
// one mutex.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/function.hpp>

#include "hid/hid_api.h"
#include "hid/hid_input_pump.h"
#include "hid/hid_report_guard.h"

class HidInputReceiver {
 public:
  // Report bytes waiting for the relay, at most; reports beyond are dropped
  // and the drop is logged.
  static constexpr std::size_t kMaxQueuedBytes = 1 << 20;

  typedef boost::function<void(const std::string&)> Notification;

  // `name` names the device in log records. Reports that `guard` withholds
  // are dropped as they are read (none without a guard).
  HidInputReceiver(const std::string& name, const Notification& onReport, const Notification& onFailure,
                   std::shared_ptr<const HidReportGuard> guard = nullptr);
  // Stops promptly: the pump first, then the relay once the report it is
  // handing on has gone. Reports read but still queued are not handed on
  // (their number is logged; a page that keeps up leaves none), so a page
  // that is slow to take events cannot hold up a stop. A failure already
  // met is still handed on. No notification follows.
  ~HidInputReceiver();
  HidInputReceiver(const HidInputReceiver&) = delete;
  HidInputReceiver& operator=(const HidInputReceiver&) = delete;

  // Starts both threads on `device`, which must outlive this object. False,
  // with the reason, when either could not be started.
  bool start(hid_device* device, std::string& reason);

 private:
  void queueReports(HidInputReports& read);                           // pump thread
  void queueFailure(const std::string& reason);                       // pump thread
  void relay();                                                       // relay thread
  // Hands on the batch until a stop is asked for; how many were not.
  std::size_t relayReports(const std::deque<std::vector<unsigned char>>& batch);
  void relayFailure(const std::string& reason);
  void stopRelay();

  const std::string name;
  const Notification onReport;
  const Notification onFailure;
  const std::shared_ptr<const HidReportGuard> guard;  // read by the pump thread; immutable

  std::mutex mutex;
  std::condition_variable queued;
  // Guarded by mutex:
  std::deque<std::vector<unsigned char>> reports;
  std::size_t queuedBytes = 0;
  std::size_t dropped = 0;
  std::optional<std::string> failure;
  bool finishing = false;
  // Also read by the relay between the reports of a batch, without the lock.
  std::atomic<bool> stopping{false};

  std::thread relayThread;
  std::unique_ptr<HidInputPump> pump;
};
