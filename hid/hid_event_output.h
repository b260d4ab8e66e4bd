#pragma once
// Where a receiving device's input reports go as events: the host's standard
// output (host/hid_recv_commands.cpp writes "hidRecv" and "hidError" frames),
// or two notifications (NotifyingHidEventOutput, for callers that want the
// base64 text of each report).
//
// The receiver (hid_input_receiver.h) first offers every batch with
// tryWrite, on the thread that read it: in the usual case the output takes
// it at once and the reports go out without a hand-over between threads.
// What the output cannot take without waiting the receiver's relay thread
// writes, report by report, with writeReport.

#include <cstddef>
#include <string>

#include <boost/function.hpp>

#include "hid/hid_report_batch.h"

class HidEventOutput {
 public:
  virtual ~HidEventOutput() = default;

  // One event per report of `reports`, in order from the first, as far as
  // the output takes them without waiting (it never waits): how many it
  // took, 0 when it is in use or full. `owed` says whether part of what it
  // took still waits in the output for room; finishOwed() then writes it.
  // Any thread.
  virtual std::size_t tryWrite(const HidReportBatch& reports, bool& owed) = 0;
  // Writes what tryWrite left owed, waiting for room as long as it takes.
  virtual void finishOwed() = 0;
  // One event for one report, waiting for room as long as it takes.
  virtual void writeReport(const unsigned char* report, std::size_t length) = 0;
  // The event that says reading failed, waiting for room as long as it takes.
  virtual void writeFailure(const std::string& reason) = 0;
};

// Hands each report on as base64 text to `onReport`, and a failure's text to
// `onFailure`, both on the receiver's relay thread: a notification may wait,
// so tryWrite takes nothing. Either may be empty.
class NotifyingHidEventOutput : public HidEventOutput {
 public:
  typedef boost::function<void(const std::string&)> Notification;

  NotifyingHidEventOutput(const Notification& onReport, const Notification& onFailure)
      : onReport_(onReport), onFailure_(onFailure) {}

  std::size_t tryWrite(const HidReportBatch& reports, bool& owed) override;
  void finishOwed() override {}
  void writeReport(const unsigned char* report, std::size_t length) override;
  void writeFailure(const std::string& reason) override;

 private:
  const Notification onReport_;
  const Notification onFailure_;
};
