// The console control handler's work, called on a thread of the test as the
// system calls it on one of its own. What Wine cannot show of it end to end:
// that the system's default handler then ends the process (termination of
// KorvaneDeviceHost.exe blocked in a write: tests/wine).

#include <windows.h>

#include <chrono>

#include <gtest/gtest.h>

#include "channel/termination.h"
#include "channel/termination_win.h"

namespace {

using Clock = std::chrono::steady_clock;

long long millisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// First: the request it records stays for the rest of the program. (The
// session's end itself: tests/wine, with a FAKE source.)
TEST(SessionEnd, OnlyAnEndingSessionIsARequest) {
  installTerminationHandling();
  EXPECT_EQ(handleSessionMessageWithin(WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, 0), std::optional<LRESULT>(TRUE));
  EXPECT_EQ(handleSessionMessageWithin(WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF, 0), std::optional<LRESULT>(0));
  EXPECT_EQ(handleSessionMessageWithin(WM_DEVICECHANGE, 0, 0, 0), std::nullopt);
  EXPECT_EQ(terminationRequest(), nullptr);
  EXPECT_EQ(WaitForSingleObject(terminationWaitEvent(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST(ControlHandler, GivesTheEventOnToTheSystemAfterItsDeadline) {
  installTerminationHandling();
  ASSERT_NE(terminationWaitEvent(), nullptr);
  EXPECT_EQ(terminationRequest(), nullptr);

  const Clock::time_point start = Clock::now();
  EXPECT_EQ(handleControlEventWithin(CTRL_BREAK_EVENT, 300), FALSE);
  const long long took = millisecondsSince(start);
  EXPECT_GE(took, 290);
  EXPECT_LT(took, 5000);
  EXPECT_STREQ(terminationRequest(), "CTRL_BREAK_EVENT");
  EXPECT_EQ(WaitForSingleObject(terminationWaitEvent(), 0), WAIT_OBJECT_0);

  // A later event keeps the first request's name.
  EXPECT_EQ(handleControlEventWithin(CTRL_CLOSE_EVENT, 0), FALSE);
  EXPECT_STREQ(terminationRequest(), "CTRL_BREAK_EVENT");
}

TEST(ControlHandler, LeavesEventsItDoesNotKnowToTheSystemAtOnce) {
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(handleControlEventWithin(0x7F, 60000), FALSE);
  EXPECT_LT(millisecondsSince(start), 1000);
}

}  // namespace
