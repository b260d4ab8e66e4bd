#pragma once
// The port object with its notifications written down, as the host's
// subclass forwards them: for the tests that drive the object in-process (on
// pseudo-terminals, and under Wine on a FAKE adapter).

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "serial/serial_device_core.h"
// Relative: the Windows tests have no include folder of the suites.
#include "../support/wait_limits.h"

class RecordingSerialDevice : public KorvaneSerialDeviceCore {
 public:
  ~RecordingSerialDevice() override { close(); }

  std::vector<std::string> errors() {
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
  }
  // Waits until `count` bytes have been received; what came by then.
  std::string waitReceived(std::size_t count, int timeoutMs = kReplyWaitMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return received_.size() >= count; });
    return received_;
  }
  bool waitErrors(std::size_t count, int timeoutMs = kReplyWaitMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return errors_.size() >= count; });
  }

 protected:
  void onError(const std::string& text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    errors_.push_back(text);
    changed_.notify_all();
  }
  void onRecv(const unsigned char* bytes, std::size_t count) override {
    std::lock_guard<std::mutex> lock(mutex_);
    received_.append(reinterpret_cast<const char*>(bytes), count);
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> errors_;
  std::string received_;
};
