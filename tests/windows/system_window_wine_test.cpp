// The host's hidden top-level window under Wine: made on its own thread,
// top-level (broadcasts and the session's end reach only those), never shown,
// and its messages reach the listeners until one answers.

#include <windows.h>
#include <dbt.h>

#include <atomic>
#include <memory>

#include <gtest/gtest.h>

#include "platform/system_window_win.h"

namespace {

TEST(SystemWindowWine, IsAHiddenTopLevelWindowOfItsOwnThread) {
  const HWND window = systemWindow();
  ASSERT_NE(window, nullptr) << GetLastError();
  EXPECT_EQ(systemWindow(), window);
  EXPECT_EQ(GetAncestor(window, GA_PARENT), GetDesktopWindow()) << "not a top-level window";
  EXPECT_FALSE(IsWindowVisible(window));
  EXPECT_NE(GetWindowThreadProcessId(window, nullptr), GetCurrentThreadId());
}

TEST(SystemWindowWine, ListenersAreAskedInOrderUntilOneAnswers) {
  const HWND window = systemWindow();
  ASSERT_NE(window, nullptr);
  auto firstSaw = std::make_shared<std::atomic<int>>(0);
  auto secondSaw = std::make_shared<std::atomic<int>>(0);
  const int first = listenToSystemWindow([firstSaw](UINT message, WPARAM wParam, LPARAM) -> std::optional<LRESULT> {
    if (message != WM_DEVICECHANGE) return std::nullopt;
    ++*firstSaw;
    if (wParam == DBT_DEVNODES_CHANGED) return std::nullopt;
    return 7;
  });
  const int second = listenToSystemWindow([secondSaw](UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (message != WM_DEVICECHANGE) return std::nullopt;
    ++*secondSaw;
    return TRUE;
  });
  EXPECT_EQ(SendMessageW(window, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0), TRUE);
  EXPECT_EQ(SendMessageW(window, WM_DEVICECHANGE, DBT_CONFIGCHANGED, 0), 7);
  EXPECT_EQ(firstSaw->load(), 2);
  EXPECT_EQ(secondSaw->load(), 1);

  stopListeningToSystemWindow(first);
  stopListeningToSystemWindow(second);
  SendMessageW(window, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);
  EXPECT_EQ(firstSaw->load(), 2);
  EXPECT_EQ(secondSaw->load(), 1);
}

// Another program's WM_CLOSE (taskkill without /F) leaves the window there.
TEST(SystemWindowWine, OutlivesAClose) {
  const HWND window = systemWindow();
  ASSERT_NE(window, nullptr);
  SendMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_TRUE(IsWindow(window));
}

}  // namespace
