#include "platform/device_removal_win.h"

#include <dbt.h>

#include <atomic>
#include <map>
#include <mutex>

#include "platform/system_window_win.h"

struct DeviceRemovalWatch::Entry {
  HANDLE handle = nullptr;
  HDEVNOTIFY notification = nullptr;
  std::function<void()> onRemoval;
  std::atomic<bool> told{false};  // told once: the handle is closed then
};

namespace {

std::mutex watchedMutex;
std::map<HANDLE, std::shared_ptr<DeviceRemovalWatch::Entry>> watched;  // guarded by watchedMutex

std::shared_ptr<DeviceRemovalWatch::Entry> entryOf(HANDLE handle) {
  std::lock_guard<std::mutex> lock(watchedMutex);
  const auto found = watched.find(handle);
  return found == watched.end() ? nullptr : found->second;
}

bool isRemoval(WPARAM event) {
  return event == DBT_DEVICEQUERYREMOVE || event == DBT_DEVICEREMOVEPENDING || event == DBT_DEVICEREMOVECOMPLETE;
}

// The window's thread. The handle is closed before the answer: a query to
// remove is granted (TRUE) once nothing of ours holds the device.
std::optional<LRESULT> tellRemoval(UINT message, WPARAM event, LPARAM header) {
  if (message != WM_DEVICECHANGE || !isRemoval(event) || header == 0) return std::nullopt;
  const auto* broadcast = reinterpret_cast<const DEV_BROADCAST_HDR*>(header);
  if (broadcast->dbch_devicetype != DBT_DEVTYP_HANDLE) return std::nullopt;
  const std::shared_ptr<DeviceRemovalWatch::Entry> entry =
      entryOf(reinterpret_cast<const DEV_BROADCAST_HANDLE*>(broadcast)->dbch_handle);
  if (!entry) return std::nullopt;
  if (!entry->told.exchange(true)) entry->onRemoval();
  return TRUE;
}

void listenOnce() {
  static std::once_flag listening;
  std::call_once(listening, [] { listenToSystemWindow(tellRemoval); });
}

}  // namespace

DeviceRemovalWatch::DeviceRemovalWatch(HANDLE handle, std::function<void()> onRemoval)
    : entry_(std::make_shared<Entry>()) {
  entry_->handle = handle;
  entry_->onRemoval = std::move(onRemoval);
  listenOnce();
  {
    std::lock_guard<std::mutex> lock(watchedMutex);
    watched[handle] = entry_;
  }
  const HWND window = systemWindow();
  if (window == nullptr) return;
  DEV_BROADCAST_HANDLE filter{};
  filter.dbch_size = sizeof filter;
  filter.dbch_devicetype = DBT_DEVTYP_HANDLE;
  filter.dbch_handle = handle;
  entry_->notification = RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
}

DeviceRemovalWatch::~DeviceRemovalWatch() { release(); }

void DeviceRemovalWatch::release() {
  std::shared_ptr<Entry> entry;
  {
    std::lock_guard<std::mutex> lock(entryMutex_);
    entry.swap(entry_);
  }
  if (!entry) return;
  {
    std::lock_guard<std::mutex> lock(watchedMutex);
    const auto found = watched.find(entry->handle);
    if (found != watched.end() && found->second == entry) watched.erase(found);
  }
  if (entry->notification != nullptr) UnregisterDeviceNotification(entry->notification);
}
