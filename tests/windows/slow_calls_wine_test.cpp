// Slow device calls off the main thread.

#include <windows.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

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

}  // namespace
