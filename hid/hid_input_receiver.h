#pragma once
// Receiving one device's input reports as notifications: the platform's pump
// (hid_input_pump.h) reads each report the moment it arrives and queues it;
// a relay thread of this object encodes the queued reports as base64 text
// and hands them on, in order. Reading never waits for the page: the kernel
// keeps 64 reports for a reader that falls behind and drops newer ones,
// while here a burst waits in the queue (what it holds costs at most
// kMaxHeldBytes).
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
  // What the reports held for the page may cost in memory, at most: each
  // costs its bytes and kReportOverheadBytes from the moment it is queued
  // until the relay has handed it on, so the batch the relay is handing on
  // counts too. Reports beyond are dropped and the drop is logged.
  static constexpr std::size_t kMaxHeldBytes = 1 << 20;
  // What holding one report costs besides its bytes: its vector in the queue
  // (24 bytes) and the allocator's header and rounding of the vector's block
  // (up to 23 bytes with glibc), with room to spare. Without it a device of
  // 1-byte reports would hold fifty times the bound.
  static constexpr std::size_t kReportOverheadBytes = 64;
  static constexpr std::size_t heldCost(std::size_t reportBytes) { return reportBytes + kReportOverheadBytes; }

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

  // Whether the pump has met a failure (the device was unplugged), from that
  // moment on, before the relay has handed it on. Any thread.
  bool readingFailed() const { return pumpFailed.load(); }

 private:
  void queueReports(HidInputReports& read);                           // pump thread
  void queueFailure(const std::string& reason);                       // pump thread
  void relay();                                                       // relay thread
  // Hands on the batch, releasing each report once it has gone, until a stop
  // is asked for; how many were not handed on.
  std::size_t relayReports(std::deque<std::vector<unsigned char>>& batch);
  void release(std::size_t cost);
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
  std::size_t heldBytes = 0;  // the cost of `reports` and of the relay's batch
  std::size_t dropped = 0;
  std::optional<std::string> failure;
  bool finishing = false;
  // Also read by the relay between the reports of a batch, without the lock.
  std::atomic<bool> stopping{false};
  std::atomic<bool> pumpFailed{false};  // set by the pump's thread

  std::thread relayThread;
  std::unique_ptr<HidInputPump> pump;
};
