#pragma once
// The device handle of an open HID record, which a request of the system to
// remove the device (device_removal_win.h) closes from the hidden window's
// thread, while the main thread or a pump may be using it. Every use of the
// handle holds a Use for its whole length (a transfer from its start to its
// end, a string read), every wait on the device also watches removalEvent(),
// and the removal waits for the uses to end before it closes the handle: a
// handle value is never closed under a call that still uses it.

#include <windows.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "hid/hid_win.h"
#include "platform/device_removal_win.h"

class RemovableHandle : public std::enable_shared_from_this<RemovableHandle> {
 public:
  // How long a removal waits for the uses of the handle to end. Each ends
  // within its cancel's bound (overlapped_transfer_win.h) once it sees the
  // removal event.
  static constexpr DWORD kUsesEndWaitMs = 3000;

  // Owns `handle`; null when no event can be had.
  static std::shared_ptr<RemovableHandle> make(WinHandle handle);
  RemovableHandle(const RemovableHandle&) = delete;
  RemovableHandle& operator=(const RemovableHandle&) = delete;

  // From now on a removal request for the device closes the handle. After
  // the open has succeeded. Main thread.
  void watchForRemoval();

  class Use {
   public:
    Use() = default;
    // The handle, or INVALID_HANDLE_VALUE when it has been closed for a
    // removal (or the removal has begun).
    HANDLE get() const { return handle_; }
    explicit operator bool() const { return handle_ != INVALID_HANDLE_VALUE; }

   private:
    friend class RemovableHandle;
    std::shared_lock<std::shared_timed_mutex> lock_;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
  };
  // Any thread; any number of uses at once.
  Use use();

  // Set once a removal has begun; every wait on the device watches it.
  HANDLE removalEvent() const { return removalEvent_.get(); }
  bool removed() const { return removing_.load(); }
  // Whether the handle has been closed, by a removal or by close(). Waits
  // for a removal that is closing it. Any thread holding no use.
  bool closed();

  // The record's own close: stops watching and closes the handle, unless a
  // removal has. No use may be held by the calling thread. Main thread.
  void close();

 private:
  RemovableHandle(WinHandle handle, HANDLE removalEvent);
  void closeForRemoval();  // the window's thread

  std::shared_timed_mutex mutex_;  // shared by each use, exclusive to close
  WinHandle handle_;               // guarded by mutex_
  WinHandle removalEvent_;         // manual-reset
  std::atomic<bool> removing_{false};
  std::optional<DeviceRemovalWatch> watch_;
};
