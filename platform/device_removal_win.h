#pragma once
// Requests to remove the device behind an open handle, for the open HID
// devices and COM ports. Windows stops a device ("Safely remove", disabling
// it, updating its driver) only once every handle on it is closed: it first
// asks the programs that registered their handles (DBT_DEVICEQUERYREMOVE),
// and tells them when it removes the device without asking
// (DBT_DEVICEREMOVEPENDING) or has removed it (DBT_DEVICEREMOVECOMPLETE). A
// handle that stays open makes the request fail ("this device cannot be
// stopped"). The notifications come to the host's hidden window
// (system_window_win.h).

#include <windows.h>

#include <functional>
#include <memory>
#include <mutex>

class DeviceRemovalWatch {
 public:
  // Registers `handle` for the notifications of its device. When the device
  // is to be removed, `onRemoval` runs on the window's thread: it must close
  // the handle, after calling release(), and return once it is closed or
  // after a few seconds at most (the system waits for the answer). It owns
  // what it uses: it may run after this object is gone. A handle the system
  // does not register (Wine registers none) is watched all the same, for
  // notifications sent to the window by hand (tests).
  DeviceRemovalWatch(HANDLE handle, std::function<void()> onRemoval);
  // Releases, as release() does.
  ~DeviceRemovalWatch();
  DeviceRemovalWatch(const DeviceRemovalWatch&) = delete;
  DeviceRemovalWatch& operator=(const DeviceRemovalWatch&) = delete;

  // Stops watching: no removal of the handle is told after this returns
  // (one being told goes on). Before the handle closes. Never waits. Any
  // thread; harmless when called again.
  void release();

  struct Entry;

 private:
  std::mutex entryMutex_;
  std::shared_ptr<Entry> entry_;  // guarded by entryMutex_; none once released
};
