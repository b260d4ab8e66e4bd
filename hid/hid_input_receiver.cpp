#include "hid/hid_input_receiver.h"

#include <exception>
#include <system_error>
#include <utility>

#include "codec/base64.h"
#include "channel/log.h"

HidInputReceiver::HidInputReceiver(const std::string& deviceName, const Notification& reportNotification,
                                   const Notification& failureNotification,
                                   std::shared_ptr<const HidReportGuard> reportGuard)
    : name(deviceName), onReport(reportNotification), onFailure(failureNotification), guard(std::move(reportGuard)) {}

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
  handlers.onReports = [this](HidInputReports& read) { queueReports(read); };
  handlers.onFailure = [this](const std::string& text) { queueFailure(text); };
  pump = startHidInputPump(device, handlers, reason);
  return pump != nullptr;
}

void HidInputReceiver::queueReports(HidInputReports& read) {
  bool queuedAny = false;
  {
    std::lock_guard<std::mutex> lock(mutex);
    for (std::vector<unsigned char>& report : read) {
      if (guard && guard->withholdsInput(report.data(), report.size())) continue;
      if (queuedBytes + report.size() > kMaxQueuedBytes) {
        // The queue is full, so the relay is busy handing on a batch: it
        // counts the drop when it comes back.
        ++dropped;
        continue;
      }
      queuedBytes += report.size();
      reports.push_back(std::move(report));
      queuedAny = true;
    }
  }
  if (queuedAny) queued.notify_one();
}

void HidInputReceiver::queueFailure(const std::string& reason) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    failure = reason;
  }
  queued.notify_one();
}

void HidInputReceiver::relay() {
  std::size_t unsent = 0;
  for (bool finished = false; !finished;) {
    std::deque<std::vector<unsigned char>> batch;
    std::optional<std::string> failed;
    std::size_t lost = 0;
    {
      std::unique_lock<std::mutex> lock(mutex);
      // Drops count as work too: the pump drops while a batch is handed on,
      // and the log must say so even when no report comes after.
      queued.wait(lock, [this] { return !reports.empty() || dropped > 0 || failure || finishing; });
      lost = std::exchange(dropped, 0);
      if (!reports.empty() && !finishing) {
        // The pump queued these before any failure: they go first.
        batch.swap(reports);
        queuedBytes = 0;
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
    unsent += relayReports(batch);
    if (failed) relayFailure(*failed);
  }
  if (unsent > 0) {
    logRecord("HID device " + name + ": " + std::to_string(unsent) +
              " input reports read but not sent: receiving stopped");
  }
}

std::size_t HidInputReceiver::relayReports(const std::deque<std::vector<unsigned char>>& batch) {
  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (stopping.load()) return batch.size() - i;
    try {
      onReport(base64Text(batch[i].data(), batch[i].size()));
    } catch (const std::exception& e) {
      // No memory for one event must not end the process or the others.
      logRecord("HID device " + name + ": input report not sent: " + e.what());
    }
  }
  return 0;
}

void HidInputReceiver::relayFailure(const std::string& reason) {
  try {
    onFailure(reason);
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
