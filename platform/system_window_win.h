#pragma once
// The host's one hidden top-level window, on a thread of its own, for what
// Windows tells windows only: device changes (WM_DEVICECHANGE: arrivals and
// removals of the device interfaces and handles registered on it, port
// broadcasts, device node changes) and the end of the session
// (WM_QUERYENDSESSION, WM_ENDSESSION; a console program that loads user32, as
// every program with SetupAPI does, gets no logoff or shutdown console
// event). Broadcasts and the session's end reach top-level windows only: a
// message-only window gets neither.
//
// Parts of the host listen for the messages they need. A listener runs on
// the window's thread, one message at a time, and must answer promptly (the
// system waits for it), unless the message asks for something to be done
// first (a device to be let go of, the session to end): then within a few
// seconds. A listener owns what it uses: it may still be running when it is
// removed.

#include <windows.h>

#include <functional>
#include <optional>

// Answers a message it takes; none for a message it leaves to the others.
typedef std::function<std::optional<LRESULT>(UINT message, WPARAM wParam, LPARAM lParam)> SystemWindowListener;

// Starts making the window, without waiting for it. Any thread.
void startSystemWindow();

// The window, made on first use, waiting until it is there; null when it
// cannot be made (GetLastError then says why). Any thread.
HWND systemWindow();

// Adds `listener`; listeners are asked in the order added, until one
// answers. The number removes it again. Any thread.
int listenToSystemWindow(SystemWindowListener listener);
void stopListeningToSystemWindow(int listener);
