#include "hid/hid_input_receiver.h"

#include <exception>
#include <system_error>
#include <utility>

#include "channel/log.h"

HidInputReceiver::HidInputReceiver(const std::string& deviceName, std::shared_ptr<HidEventOutput> eventOutput,
                                   HidReceiveCounts& deviceCounts, const boost::function<void()>& failedHook,
                                   std::shared_ptr<const HidReportGuard> reportGuard)
    : name(deviceName),
      output(std::move(eventOutput)),
      counts(deviceCounts),
      onFailed(failedHook),
      guard(std::move(reportGuard)) {}

HidInputReceiver::~HidInputReceiver() {
  // The pump first: once it is joined nothing more is queued, and the relay
  // can hand on what is left and end.
  pump.reset();
  stopRelay();
}

bool HidInputReceiver::start(hid_device* device, std::string& reason) {
  try {
    relayThread = std::thread(&HidInputReceiver::relay, this);
  } catch (const std::system_error& e) {
    reason = e.what();
    return false;
  }
  HidInputHandlers handlers;
  handlers.onReports = [this](HidReportBatch& read) { handOn(read); };
  handlers.onFailure = [this](const std::string& text) { queueFailure(text); };
  pump = startHidInputPump(device, handlers, reason);
  return pump != nullptr;
}

void HidInputReceiver::handOn(HidReportBatch& batch) {
  if (guard && guard->guardsInput()) {
    batch.removeIf([this](const unsigned char* report, std::size_t length) {
      return guard->withholdsInput(report, length);
    });
  }
  if (batch.empty()) return;
  counts.read += batch.size();
  bool direct = false;
  {
    std::lock_guard<std::mutex> lock(mutex);
    direct = !relaying;
  }
  std::size_t written = 0;
  bool owedNow = false;
  if (direct) {
    // Nothing of this device waits for the relay, and only this thread
    // queues: the events cannot overtake any.
    try {
      written = output->tryWrite(batch, owedNow);
    } catch (const std::exception&) {
      // No memory to build the events: the relay tries again, one by one.
    }
    counts.sent += written;
    if (written == batch.size() && !owedNow) return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    relaying = true;
    owed = owed || owedNow;
    queue(batch, written);
  }
  queued.notify_one();
}

void HidInputReceiver::queue(const HidReportBatch& batch, std::size_t first) {
  for (std::size_t index = first; index < batch.size(); ++index) {
    const std::size_t cost = heldCost(batch.length(index));
    if (heldBytes + cost > kMaxHeldBytes) {
      // Full, so the relay is busy handing on a batch: it logs the drop
      // when it comes back.
      ++dropped;
      ++counts.dropped;
      continue;
    }
    heldBytes += cost;
    reports.emplace_back(batch.data(index), batch.data(index) + batch.length(index));
  }
}

void HidInputReceiver::queueFailure(const std::string& reason) {
  pumpFailed = true;
  {
    std::lock_guard<std::mutex> lock(mutex);
    failure = reason;
  }
  queued.notify_one();
}

void HidInputReceiver::relay() {
  std::size_t unsent = 0;
  for (bool finished = false; !finished;) {
    QueuedReports batch;
    std::optional<std::string> failed;
    std::size_t lost = 0;
    bool finishOwed = false;
    {
      std::unique_lock<std::mutex> lock(mutex);
      // Drops count as work too: the pump drops while a batch is handed on,
      // and the log must say so even when no report comes after.
      queued.wait(lock, [this] { return !reports.empty() || owed || dropped > 0 || failure || finishing; });
      lost = std::exchange(dropped, 0);
      // What the output holds of an offered batch came before the queue. A
      // stop does not wait for it: the stop's reply takes it along.
      finishOwed = std::exchange(owed, false) && !finishing;
      if (!reports.empty() && !finishing) {
        // The pump queued these before any failure: they go first. They
        // stay counted in heldBytes until each has been handed on.
        batch.swap(reports);
      } else if (failure) {
        failed.swap(failure);
      } else if (finishing) {
        unsent += reports.size();
        finished = true;
      }
    }
    // Nothing is written under the lock: the pump must never wait for the
    // page or the log.
    if (lost > 0) {
      logRecord("HID device " + name + ": " + std::to_string(lost) +
                " input reports dropped: the events were not taken as fast as the device sent them");
    }
    if (finishOwed) output->finishOwed();
    unsent += relayReports(batch);
    if (failed) relayFailure(*failed);
    std::lock_guard<std::mutex> lock(mutex);
    // Caught up: the pump offers its batches to the output again.
    if (reports.empty() && !owed) relaying = false;
  }
  if (unsent > 0) {
    counts.dropped += unsent;
    logRecord("HID device " + name + ": " + std::to_string(unsent) +
              " input reports read but not sent: receiving stopped");
  }
}

std::size_t HidInputReceiver::relayReports(const QueuedReports& batch) {
  for (std::size_t index = 0; index < batch.size(); ++index) {
    if (stopping.load()) return batch.size() - index;
    const std::vector<unsigned char>& report = batch[index];
    try {
      output->writeReport(report.data(), report.size());
      ++counts.sent;
    } catch (const std::exception& e) {
      // No memory for one event must not end the process or the others.
      ++counts.dropped;
      logRecord("HID device " + name + ": input report not sent: " + e.what());
    }
    release(heldCost(report.size()));
  }
  return 0;
}

// A page that takes events makes room for the device's next reports as
// each one goes, not only once the whole batch has.
void HidInputReceiver::release(std::size_t cost) {
  std::lock_guard<std::mutex> lock(mutex);
  heldBytes -= cost;
}

void HidInputReceiver::relayFailure(const std::string& reason) {
  try {
    if (onFailed) onFailed();
    output->writeFailure(reason);
  } catch (const std::exception& e) {
    logRecord("HID device " + name + ": cannot report a failed read: " + e.what());
  }
}

void HidInputReceiver::stopRelay() {
  if (!relayThread.joinable()) return;
  stopping = true;
  {
    std::lock_guard<std::mutex> lock(mutex);
    finishing = true;
  }
  queued.notify_one();
  relayThread.join();
}
