// Slow device calls off the main thread, and the bound on the buffers of the
// HID string reads.

#include <windows.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "hid/hid_api.h"
#include "hid/hid_win.h"
#include "platform/off_thread_call_win.h"

namespace {

using Clock = std::chrono::steady_clock;

long long millisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

TEST(SlowCalls, ACallThatReturnsIsWaitedFor) {
  int result = 0;
  EXPECT_TRUE(callOffThread([&result] { result = 42; }, nullptr));
  EXPECT_EQ(result, 42);
  WinHandle stop(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  EXPECT_TRUE(callOffThread([&result] { result = 7; }, stop.get()));
  EXPECT_EQ(result, 7);
}

// A FAKE Bluetooth connect: it returns only when the test lets it, long
// after the host was asked to end. The wait ends at the stop, and the call,
// once it returns, lets go of what it got by itself.
TEST(SlowCalls, AStopEndsTheWaitAndTheCallFinishesByItself) {
  struct FakeConnect {
    WinHandle mayReturn{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    std::atomic<bool> waitedFor{true};
    std::atomic<bool> letGo{false};
  };
  const auto connect = std::make_shared<FakeConnect>();
  WinHandle stop(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  std::thread stopper([&stop] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    SetEvent(stop.get());
  });
  const Clock::time_point start = Clock::now();
  const bool returned = callOffThread(
      [connect] {
        WaitForSingleObject(connect->mayReturn.get(), INFINITE);
        if (!connect->waitedFor.load()) connect->letGo = true;
      },
      stop.get());
  connect->waitedFor = false;
  stopper.join();
  EXPECT_FALSE(returned);
  EXPECT_LT(millisecondsSince(start), 5000);
  SetEvent(connect->mayReturn.get());
  for (int i = 0; i < 500 && !connect->letGo.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(connect->letGo.load());
}

// The class driver takes at most 4093 bytes for a string: whole wide
// characters within that, whatever the caller's buffer.
TEST(HidStrings, BuffersAreHandedOverWithinTheDriversBound) {
  struct Case {
    std::size_t maxlen;
    ULONG bytes;
  };
  const Case cases[] = {{0, 0}, {1, 2}, {127, 254}, {512, 1024}, {2046, 4092}, {2047, 4092}, {1u << 20, 4092},
                        {static_cast<std::size_t>(-1), 4092}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maxlen);
    EXPECT_EQ(hidStringBufferBytes(c.maxlen), c.bytes);
  }
  // And a string read through a large buffer still works (Wine's mouse).
  hid_device* mouse = hid_open(0x845E, 1, nullptr);
  ASSERT_NE(mouse, nullptr);
  std::wstring product(8192, L'\xFFFF');
  EXPECT_EQ(hid_get_product_string(mouse, &product[0], product.size()), 0);
  EXPECT_EQ(std::wstring(product.c_str()), L"Wine HID mouse");
  hid_close(mouse);
}

}  // namespace
