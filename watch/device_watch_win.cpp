// Watching devices on Windows. The system tells a window of the arrival and
// removal of device interfaces of the classes it registered for
// (RegisterDeviceNotification): HID collections and COM ports. Two threads:
//
// - The window's thread owns a message-only window and only queues what it
//   is told. The system sends WM_DEVICECHANGE with a timeout and gives up on
//   a window that does not answer, so this thread must never wait for the
//   page.
// - The reporting thread takes the queue in order, judges each device with
//   the code of the listings ("hid_list" through the enumeration cache,
//   "serial_list" through its WMI query) and sends the events; it may wait
//   for the page.
//
// A HID arrival is looked up in the listing (the notification spells the
// path in other letter case than SetupAPI does; the page gets the listing's
// spelling), a removal is matched to a path the page knows. The COM port
// notifications name an interface path, not the COM name the page knows, so
// each one lists the ports again and reports the difference. When the queue
// overflows (a page that takes no events while many devices come and go),
// it is dropped and both kinds are listed again, as on Linux after lost
// events.
//
// CM_Register_Notification would call back on a thread pool instead of a
// window, but it exists only from Windows 8 on and Wine 8 has none.

#include "watch/device_watch.h"

#include <windows.h>
#include <dbt.h>

#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <map>
#include <stdexcept>
#include <mutex>
#include <thread>

#include "channel/log.h"
#include "hid/hid_api.h"
#include "hid/hid_list_entry.h"
#include "hid/hid_paths.h"
#include "hid/hid_platform.h"
#include "hid/hid_win.h"
#include "serial/serial_port_list.h"
#include "watch/known_devices.h"

// Last: it defines "interface" as a word of its own, which the headers above
// use as a name.
#include <objbase.h>

namespace {

const GUID kHidInterfaceClass = {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
const GUID kComPortInterfaceClass = {0x86E0D1E0, 0x8089, 0x11D0, {0x9C, 0xE4, 0x08, 0x00, 0x3E, 0x30, 0x1F, 0x73}};
const wchar_t kWindowClass[] = L"KorvaneDeviceWatch";

// Notifications waiting for the reporting thread; beyond this many the
// queue is dropped and the devices are listed again.
constexpr std::size_t kMaxQueued = 4096;

struct Notification {
  bool hid = false;      // a HID collection; else a COM port
  bool arrived = false;  // else removed
  std::string path;      // the interface path as the notification spells it
};

std::map<std::string, PresentHidInterface> presentHidInterfaces() {
  std::map<std::string, PresentHidInterface> present;
  for (const PresentHidInterface& collection : listPresentHidInterfaces()) present[collection.path] = collection;
  return present;
}

KnownDevices::Devices identities(const std::map<std::string, PresentHidInterface>& present) {
  KnownDevices::Devices devices;
  for (const auto& [path, collection] : present) devices[path] = collection.identity;
  return devices;
}

// A COM port is known by its name: the listing gives nothing else.
KnownDevices::Devices presentSerialPorts() {
  KnownDevices::Devices present;
  for (const std::string& name : listSerialPorts()) present[name] = name;
  return present;
}

std::optional<Json::Value> noData(const std::string&, const std::string&) { return Json::Value(); }

class WindowDeviceWatch : public DeviceWatch {
 public:
  explicit WindowDeviceWatch(const DeviceEventSink& sink)
      : sink_(sink), hid_("hidAdded", "hidRemoved", sink), serialPorts_("serialAdded", "serialRemoved", sink) {}

  ~WindowDeviceWatch() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (reporter_.joinable()) reporter_.join();
    if (windowThreadId_ != 0) PostThreadMessageW(windowThreadId_, WM_QUIT, 0, 0);
    if (window_.joinable()) window_.join();
  }

  bool start(std::string& reason) {
    // The entries of "hidAdded" are read through hid.dll.
    if (hid_init() != 0) {
      reason = "hid.dll cannot be used";
      return false;
    }
    std::promise<std::string> started;
    std::future<std::string> outcome = started.get_future();
    try {
      window_ = std::thread(&WindowDeviceWatch::runWindow, this, std::ref(started));
    } catch (const std::system_error& e) {
      reason = e.what();
      return false;
    }
    reason = outcome.get();
    if (!reason.empty()) return false;
    // Listed after the registration, so that nothing is missed in between:
    // an arrival queued meanwhile finds its device known already.
    hid_.assume(identities(presentHidInterfaces()));
    serialPorts_.assume(presentSerialPorts());
    try {
      reporter_ = std::thread(&WindowDeviceWatch::runReporter, this);
    } catch (const std::system_error& e) {
      reason = e.what();
      return false;
    }
    return true;
  }

 private:
  // The window's thread.
  void runWindow(std::promise<std::string>& started) {
    HWND window = createWindow();
    if (window == nullptr) {
      started.set_value("cannot make a window for device notifications: " + lastErrorText());
      return;
    }
    HDEVNOTIFY hid = registerFor(window, kHidInterfaceClass);
    HDEVNOTIFY ports = hid == nullptr ? nullptr : registerFor(window, kComPortInterfaceClass);
    if (ports == nullptr) {
      const std::string error = lastErrorText();
      if (hid != nullptr) UnregisterDeviceNotification(hid);
      DestroyWindow(window);
      started.set_value("cannot register for device notifications: " + error);
      return;
    }
    // Read by the destructor only after start() returned: the future orders it.
    windowThreadId_ = GetCurrentThreadId();
    started.set_value(std::string());
    MSG message;
    BOOL got;
    while ((got = GetMessageW(&message, nullptr, 0, 0)) != 0) {
      if (got == -1) {
        // The reporting thread tells the page, after what it has queued.
        const std::string reason = "waiting for device notifications failed: " + lastErrorText();
        {
          std::lock_guard<std::mutex> lock(mutex_);
          windowFailure_ = reason;
        }
        wake_.notify_one();
        break;
      }
      DispatchMessageW(&message);
    }
    UnregisterDeviceNotification(ports);
    UnregisterDeviceNotification(hid);
    DestroyWindow(window);
  }

  HWND createWindow() {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &WindowDeviceWatch::windowProcedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kWindowClass;
    // A watcher started again after a stop finds the class registered.
    if (RegisterClassExW(&windowClass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return nullptr;
    return CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, windowClass.hInstance, this);
  }

  static HDEVNOTIFY registerFor(HWND window, const GUID& interfaceClass) {
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = interfaceClass;
    return RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  }

  static LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
      const auto* creation = reinterpret_cast<const CREATESTRUCTW*>(lParam);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(creation->lpCreateParams));
    } else if (message == WM_DEVICECHANGE) {
      auto* watch = reinterpret_cast<WindowDeviceWatch*>(GetWindowLongPtrW(window, GWLP_USERDATA));
      if (watch != nullptr) watch->noted(wParam, reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam));
      return TRUE;
    }
    return DefWindowProcW(window, message, wParam, lParam);
  }

  // The window's thread: queue it and return at once.
  void noted(WPARAM change, const DEV_BROADCAST_HDR* header) {
    if ((change != DBT_DEVICEARRIVAL && change != DBT_DEVICEREMOVECOMPLETE) || header == nullptr ||
        header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE)
      return;
    const auto* notified = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(header);
    Notification notification;
    // Wine 8 sends every registration every class's notifications.
    if (IsEqualGUID(notified->dbcc_classguid, kHidInterfaceClass)) {
      notification.hid = true;
    } else if (!IsEqualGUID(notified->dbcc_classguid, kComPortInterfaceClass)) {
      return;
    }
    notification.arrived = change == DBT_DEVICEARRIVAL;
    try {
      notification.path = utf8FromWide(notified->dbcc_name);
      std::lock_guard<std::mutex> lock(mutex_);
      if (queue_.size() >= kMaxQueued) {
        queue_.clear();
        lost_ = true;
      } else {
        queue_.push_back(std::move(notification));
      }
    } catch (const std::exception&) {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.clear();
      lost_ = true;
    }
    wake_.notify_one();
  }

  // The reporting thread.
  void runReporter() {
    // The serial port listing asks WMI over COM.
    const bool com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    // A failure ends watching with the page told (runWatch).
    runWatch(sink_, [this] { report(); });
    if (com) CoUninitialize();
  }

  void report() {
    for (;;) {
      Notification next;
      bool lost = false;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || !windowFailure_.empty() || lost_ || !queue_.empty(); });
        if (stopping_) return;
        if (queue_.empty() && !lost_ && !windowFailure_.empty()) throw std::runtime_error(windowFailure_);
        if (lost_) {
          lost = true;
          lost_ = false;
          queue_.clear();
        } else {
          next = std::move(queue_.front());
          queue_.pop_front();
        }
      }
      try {
        handle(lost, next);
      } catch (const std::exception& e) {
        // No memory for one notification must not end the watching.
        logRecord(std::string("Device watch: event not reported: ") + e.what());
      }
    }
  }

  void handle(bool lost, const Notification& next) {
    if (lost) {
      logRecord("Device watch: device events were lost (too many at once); listing the devices again");
      relistHid();
      serialPorts_.resync(presentSerialPorts(), noData);
    } else if (!next.hid) {
      serialPorts_.resync(presentSerialPorts(), noData);
    } else if (next.arrived) {
      hidArrived(next.path);
    } else {
      hidRemoved(next.path);
    }
  }

  void hidArrived(const std::string& name) {
    for (const PresentHidInterface& collection : listPresentHidInterfaces()) {
      if (!samePathIgnoringCase(collection.path, name)) continue;
      hid_.added(collection.path, collection.identity,
                 [&](const std::string&, const std::string&) { return hidListEntryOf(collection); });
      return;
    }
    // Gone again already, or not an interface the listing counts: not reported.
  }

  void hidRemoved(const std::string& name) {
    for (const auto& [path, identity] : hid_.known()) {
      if (!samePathIgnoringCase(path, name)) continue;
      const std::string known = path;
      const std::string knownIdentity = identity;
      hid_.removed(known, knownIdentity);
      return;
    }
  }

  void relistHid() {
    const std::map<std::string, PresentHidInterface> present = presentHidInterfaces();
    hid_.resync(identities(present), [&](const std::string& path, const std::string&) -> std::optional<Json::Value> {
      const auto collection = present.find(path);
      if (collection == present.end()) return std::nullopt;
      return hidListEntryOf(collection->second);
    });
  }

  static std::string lastErrorText() { return "error " + std::to_string(GetLastError()); }

  const DeviceEventSink sink_;
  KnownDevices hid_;
  KnownDevices serialPorts_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Notification> queue_;
  bool lost_ = false;
  bool stopping_ = false;
  // Set by the window's thread when its message loop failed.
  std::string windowFailure_;

  DWORD windowThreadId_ = 0;
  std::thread window_;
  std::thread reporter_;
};

}  // namespace

std::unique_ptr<DeviceWatch> startDeviceWatch(const DeviceEventSink& sink, std::string& reason) {
  auto watch = std::make_unique<WindowDeviceWatch>(sink);
  if (!watch->start(reason)) return nullptr;
  return watch;
}
