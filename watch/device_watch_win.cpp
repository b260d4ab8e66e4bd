// Watching devices on Windows. The system tells the host's hidden top-level
// window (system_window_win.h) of device changes: the arrival and removal of
// device interfaces of the classes registered on it (HID collections and COM
// ports), and, because the window is top-level, the port broadcasts and
// device tree changes too (device_change_win.h). Two threads:
//
// - The window's thread runs the watcher's listener, which only queues what
//   it is told. The system sends WM_DEVICECHANGE with a timeout and gives up
//   on a window that does not answer, so that thread must never wait for the
//   page.
// - The reporting thread takes the queue in order, judges each device with
//   the code of the listings ("hid_list" through the enumeration cache,
//   "serial_list" through SetupAPI's ports class) and sends the events; it
//   may wait for the page.
//
// A HID arrival is looked up in the listing (the notification spells the
// path in other letter case than SetupAPI does; the page gets the listing's
// spelling), a removal is matched to a path the page knows. No serial
// notification names the COM name the page knows, so each one lists the
// ports again and reports the difference; a run of them waiting in the queue
// is one listing. When the queue overflows (a page that takes no events
// while many devices come and go), it is dropped and both kinds are listed
// again, as on Linux after lost events.
//
// CM_Register_Notification would call back on a thread pool instead of a
// window, but it exists only from Windows 8 on and Wine 8 has none.

#include "watch/device_watch.h"

#include <windows.h>
#include <dbt.h>

#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "channel/log.h"
#include "hid/hid_api.h"
#include "hid/hid_list_entry.h"
#include "hid/hid_paths.h"
#include "hid/hid_platform.h"
#include "platform/system_window_win.h"
#include "serial/serial_port_list.h"
#include "watch/device_change_win.h"
#include "watch/known_devices.h"

namespace {

// Notifications waiting for the reporting thread; beyond this many the
// queue is dropped and the devices are listed again.
constexpr std::size_t kMaxQueued = 4096;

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

// What the listener hands the reporting thread. Shared, because a listener
// may still be running when the watcher has gone.
struct ChangeQueue {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<DeviceChange> changes;
  bool lost = false;
  bool stopping = false;

  // The window's thread: queue it and return at once.
  void add(WPARAM event, const DEV_BROADCAST_HDR* header) {
    try {
      std::optional<DeviceChange> change = deviceChangeOf(event, header);
      if (!change) return;
      std::lock_guard<std::mutex> lock(mutex);
      const bool relistQueued = !changes.empty() && changes.back().kind == DeviceChange::Kind::kSerialPortsChanged;
      if (change->kind == DeviceChange::Kind::kSerialPortsChanged && relistQueued) return;
      if (changes.size() >= kMaxQueued) {
        changes.clear();
        lost = true;
      } else {
        changes.push_back(std::move(*change));
      }
    } catch (const std::exception&) {
      std::lock_guard<std::mutex> lock(mutex);
      changes.clear();
      lost = true;
    }
    wake.notify_one();
  }
};

class WindowDeviceWatch : public DeviceWatch {
 public:
  explicit WindowDeviceWatch(const DeviceEventSink& sink)
      : sink_(sink), hid_("hidAdded", "hidRemoved", sink), serialPorts_("serialAdded", "serialRemoved", sink),
        queue_(std::make_shared<ChangeQueue>()) {}

  ~WindowDeviceWatch() override {
    if (listener_ != 0) stopListeningToSystemWindow(listener_);
    for (HDEVNOTIFY registration : registrations_) UnregisterDeviceNotification(registration);
    {
      std::lock_guard<std::mutex> lock(queue_->mutex);
      queue_->stopping = true;
    }
    queue_->wake.notify_all();
    if (reporter_.joinable()) reporter_.join();
  }

  bool start(std::string& reason) {
    // The entries of "hidAdded" are read through hid.dll.
    if (hid_init() != 0) {
      reason = "hid.dll cannot be used";
      return false;
    }
    const HWND window = systemWindow();
    if (window == nullptr) {
      reason = "cannot make a window for device notifications: " + lastErrorText();
      return false;
    }
    const std::shared_ptr<ChangeQueue> queue = queue_;
    listener_ = listenToSystemWindow([queue](UINT message, WPARAM wParam, LPARAM lParam) -> std::optional<LRESULT> {
      if (message == WM_DEVICECHANGE) queue->add(wParam, reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam));
      return std::nullopt;  // others may want it too; the default answer is TRUE
    });
    for (const GUID& interfaceClass : {kHidInterfaceClass, kComPortInterfaceClass}) {
      HDEVNOTIFY registration = registerFor(window, interfaceClass);
      if (registration == nullptr) {
        reason = "cannot register for device notifications: " + lastErrorText();
        return false;
      }
      registrations_.push_back(registration);
    }
    // Listed after the registration, so that nothing is missed in between:
    // an arrival queued meanwhile finds its device known already.
    hid_.assume(identities(presentHidInterfaces()));
    serialPorts_.assume(presentSerialPorts());
    try {
      reporter_ = std::thread([this] { runWatch(sink_, [this] { report(); }); });
    } catch (const std::system_error& e) {
      reason = e.what();
      return false;
    }
    return true;
  }

 private:
  static HDEVNOTIFY registerFor(HWND window, const GUID& interfaceClass) {
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = interfaceClass;
    return RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  }

  // The reporting thread; a failure ends watching with the page told (runWatch).
  void report() {
    for (;;) {
      DeviceChange next{DeviceChange::Kind::kSerialPortsChanged, std::string()};
      bool lost = false;
      {
        std::unique_lock<std::mutex> lock(queue_->mutex);
        queue_->wake.wait(lock, [this] { return queue_->stopping || queue_->lost || !queue_->changes.empty(); });
        if (queue_->stopping) return;
        if (queue_->lost) {
          lost = true;
          queue_->lost = false;
          queue_->changes.clear();
        } else {
          next = std::move(queue_->changes.front());
          queue_->changes.pop_front();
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

  void handle(bool lost, const DeviceChange& next) {
    if (lost) {
      logRecord("Device watch: device events were lost (too many at once); listing the devices again");
      relistHid();
      serialPorts_.resync(presentSerialPorts(), noData);
      return;
    }
    switch (next.kind) {
      case DeviceChange::Kind::kSerialPortsChanged:
        serialPorts_.resync(presentSerialPorts(), noData);
        break;
      case DeviceChange::Kind::kHidArrived:
        hidArrived(next.path);
        break;
      case DeviceChange::Kind::kHidRemoved:
        hidRemoved(next.path);
        break;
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
  const std::shared_ptr<ChangeQueue> queue_;
  int listener_ = 0;
  std::vector<HDEVNOTIFY> registrations_;
  std::thread reporter_;
};

}  // namespace

std::unique_ptr<DeviceWatch> startDeviceWatch(const DeviceEventSink& sink, std::string& reason) {
  auto watch = std::make_unique<WindowDeviceWatch>(sink);
  if (!watch->start(reason)) return nullptr;
  return watch;
}
