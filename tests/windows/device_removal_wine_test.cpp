// Requests of the system to remove a device the host holds open ("Safely
// remove", disabling it, a driver update). Windows sends them to the window
// the handle is registered on; Wine sends none, so a FAKE notification
// source sends the host's hidden window what Windows would
// (DBT_DEVICEQUERYREMOVE for the open handle), and the host's own code takes
// it from there: the handle is closed before the answer, and the device
// fails to its users.

#include <windows.h>
#include <dbt.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "hid/hid_api.h"
#include "hid/hid_device_win.h"
#include "hid/hid_input_pump.h"
#include "hid/hid_platform.h"
#include "hid/removable_handle_win.h"
#include "platform/system_window_win.h"

namespace {

using Clock = std::chrono::steady_clock;

// What Windows sends when the device behind `handle` is to be removed.
LRESULT sendFakeRemovalRequest(HANDLE handle, WPARAM event = DBT_DEVICEQUERYREMOVE) {
  DEV_BROADCAST_HANDLE notification{};
  notification.dbch_size = sizeof notification;
  notification.dbch_devicetype = DBT_DEVTYP_HANDLE;
  notification.dbch_handle = handle;
  return SendMessageW(systemWindow(), WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(&notification));
}

HANDLE rawHandleOf(hid_device* device) { return hidHandleOf(device)->use().get(); }

// Whether the record's handle is closed. (The handle's value tells nothing
// once closed: the next handle any thread makes may get it.)
bool handleClosed(hid_device* device) { return hidHandleOf(device)->closed(); }

struct FailureSeen {
  std::mutex mutex;
  std::condition_variable changed;
  std::string reason;

  bool await() {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [this] { return !reason.empty(); });
  }
};

// Wine's own mouse, which the layer opens (the host's commands refuse it).
TEST(DeviceRemovalWine, ARemovalRequestEndsAPumpAndClosesTheHandleBeforeTheAnswer) {
  hid_device* mouse = hid_open(0x845E, 1, nullptr);
  ASSERT_NE(mouse, nullptr);
  ASSERT_NE(systemWindow(), nullptr);
  FailureSeen failure;
  HidInputHandlers handlers;
  handlers.onReports = [](HidReportBatch&) {};
  handlers.onFailure = [&failure](const std::string& reason) {
    std::lock_guard<std::mutex> lock(failure.mutex);
    failure.reason = reason;
    failure.changed.notify_all();
  };
  std::string reason;
  std::unique_ptr<HidInputPump> pump = startHidInputPump(mouse, handlers, reason);
  ASSERT_TRUE(pump) << reason;
  const HANDLE handle = rawHandleOf(mouse);
  ASSERT_FALSE(handleClosed(mouse));
  EXPECT_FALSE(hidDeviceRemoved(mouse));

  EXPECT_EQ(sendFakeRemovalRequest(handle), TRUE);
  EXPECT_TRUE(handleClosed(mouse)) << "still open when the request was answered";
  EXPECT_TRUE(failure.await()) << "the pump went on";
  EXPECT_NE(failure.reason, "");
  EXPECT_TRUE(hidDeviceRemoved(mouse));

  unsigned char report[8];
  EXPECT_EQ(hid_read_timeout(mouse, report, sizeof report, 0), -1);
  EXPECT_EQ(hid_write(mouse, report, sizeof report), -1);
  ASSERT_NE(hid_error(mouse), nullptr);
  pump.reset();
  hid_close(mouse);
}

// A read without timeout that waits on the device when the request comes
// ends at once; a second notification of the same handle changes nothing.
TEST(DeviceRemovalWine, ARemovalEndsAReadThatWaits) {
  hid_device* keyboard = hid_open(0x845E, 2, nullptr);
  ASSERT_NE(keyboard, nullptr);
  const HANDLE handle = rawHandleOf(keyboard);
  int result = 0;
  std::thread reader([&] {
    unsigned char report[16];
    result = hid_read_timeout(keyboard, report, sizeof report, -1);  // nobody types
  });
  // Until the read waits: a removal before it would fail it as well.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(sendFakeRemovalRequest(handle, DBT_DEVICEREMOVEPENDING), TRUE);
  reader.join();
  EXPECT_EQ(result, -1);
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(), 5000);
  EXPECT_TRUE(handleClosed(keyboard));
  EXPECT_EQ(sendFakeRemovalRequest(handle, DBT_DEVICEREMOVECOMPLETE), DefWindowProcW(systemWindow(), WM_DEVICECHANGE,
                                                                                      DBT_DEVICEREMOVECOMPLETE, 0));
  hid_close(keyboard);
}

// A handle nobody registered is none of the host's business: the default
// answer, and nothing of an open device changes.
TEST(DeviceRemovalWine, OtherHandlesAreLeftAlone) {
  hid_device* mouse = hid_open(0x845E, 1, nullptr);
  ASSERT_NE(mouse, nullptr);
  const HANDLE other = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  sendFakeRemovalRequest(other);
  EXPECT_FALSE(hidDeviceRemoved(mouse));
  EXPECT_FALSE(handleClosed(mouse));
  CloseHandle(other);
  hid_close(mouse);
}

}  // namespace
