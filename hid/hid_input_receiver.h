#pragma once
// Receiving one device's input reports as events: the platform's pump
// (hid_input_pump.h) reads every report waiting the moment reports arrive,
// and offers the batch to the output (hid_event_output.h) on its own thread.
// When the output takes the batch, which is the usual case, the reports go
// out with one write and no other thread is involved. When it cannot take
// them without waiting (the page is slow to read, or another thread is
// writing), the pump queues them and a relay thread of this object writes
// them, waiting as long as the page takes; the reports that follow go the
// same way, in order, until the relay has caught up. Reading never waits
// for the page: the kernel keeps 63 reports for a reader that falls behind
// and drops newer ones, while here a burst waits in the queue (what it
// holds costs at most kMaxHeldBytes).
//
// Threads: the pump's thread reads, offers batches and queues; the relay
// thread writes what was queued and the failure. Construction and
// destruction happen on the main thread. The queue and the flags beside it
// are the only state the two threads share, under one mutex; the output is
// offered a batch only while the queue is empty and the relay idle, so the
// two never write this device's events at the same time.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/function.hpp>

#include "hid/hid_api.h"
#include "hid/hid_event_output.h"
#include "hid/hid_input_pump.h"
#include "hid/hid_report_guard.h"

// What became of one device's input reports, counted from the moment it was
// opened; they only grow. Reports withheld from pages (hid_report_guard.h)
// count nowhere: a page must not learn even when a keyboard was typed on.
struct HidReceiveCounts {
  std::atomic<std::uint64_t> read{0};     // read from the device while receiving
  std::atomic<std::uint64_t> sent{0};     // of those, gone to the output as events
  std::atomic<std::uint64_t> dropped{0};  // of those, never to be sent (logged)
};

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

  // `name` names the device in log records. Reports that `guard` withholds
  // are dropped as they are read (none without a guard). `onFailed` runs on
  // the relay thread just before the output is told that reading failed.
  // `counts` must outlive this object.
  HidInputReceiver(const std::string& name, std::shared_ptr<HidEventOutput> output, HidReceiveCounts& counts,
                   const boost::function<void()>& onFailed, std::shared_ptr<const HidReportGuard> guard = nullptr);
  // Stops promptly: the pump first, then the relay once the report it is
  // handing on has gone. Reports read but still queued are not handed on
  // (their number is logged; a page that keeps up leaves none), so a page
  // that is slow to take events cannot hold up a stop. A failure already
  // met is still handed on. No event follows.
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
  typedef std::vector<std::vector<unsigned char>> QueuedReports;

  void handOn(HidReportBatch& batch);                                  // pump thread
  void queue(const HidReportBatch& batch, std::size_t first);          // pump thread, lock held
  void queueFailure(const std::string& reason);                        // pump thread
  void relay();                                                        // relay thread
  // Writes the queued reports, releasing each once it has gone, until a stop
  // is asked for; how many were not written.
  std::size_t relayReports(const QueuedReports& reports);
  void release(std::size_t cost);
  void relayFailure(const std::string& reason);
  void stopRelay();

  const std::string name;
  const std::shared_ptr<HidEventOutput> output;
  HidReceiveCounts& counts;
  const boost::function<void()> onFailed;
  const std::shared_ptr<const HidReportGuard> guard;  // read by the pump thread; immutable

  std::mutex mutex;
  std::condition_variable queued;
  // Guarded by mutex:
  QueuedReports reports;
  // The relay writes this device's events, until it has caught up; until
  // then the pump queues every batch behind what waits.
  bool relaying = false;
  bool owed = false;  // the output holds part of an offered batch for the relay to finish
  std::size_t heldBytes = 0;  // the cost of `reports` and of the relay's batch
  std::size_t dropped = 0;    // not yet logged
  std::optional<std::string> failure;
  bool finishing = false;
  // Also read by the relay between the reports of a batch, without the lock.
  std::atomic<bool> stopping{false};
  std::atomic<bool> pumpFailed{false};  // set by the pump's thread

  std::thread relayThread;
  std::unique_ptr<HidInputPump> pump;
};
