// Termination requests on Windows: the console's control events, and the
// end of the session.
//
// What a browser on Windows does when it lets go of its host: it closes the
// host's pipes and, if the host is still running a short while later (about
// 2 s for Chromium-based browsers), ends it with TerminateProcess. No control
// event is sent, and TerminateProcess runs none of our code, so it is the end
// of input that lets the host close its devices there (stream_io_win.cpp
// notices it at once, and sets the wait event below). The control events
// come from a console: Ctrl+C and Ctrl+Break in the console a user runs the
// host in, and the console window being closed. The user logging off and the
// system shutting down reach no console handler of a program that loads
// user32, as this one does (SetupAPI needs it): they come to its hidden
// top-level window as WM_QUERYENDSESSION and WM_ENDSESSION. Each of them ends
// the request loop the way end of input does, so that devices close as on
// any other end and the exit status is 0.
//
// The system runs the handler on a thread of its own. It sets a flag and an
// event (the waits for input and those of the HID layer watch the event), and
// then cancels the synchronous writes of the standard streams that threads
// are blocked in, every few milliseconds: a blocked call cannot be told apart
// from one about to block, so a cancel that came just before a call started
// is made good by the next one. The exit of the main thread normally ends the
// process, and this thread with it, long before the handler's deadline. A
// main thread that is still stuck then (in a call no cancel reaches, such as
// a synchronous write under Wine, which cancels none of another thread)
// must not keep the process for good: the handler returns FALSE, and the
// system's default handler ends the process. For the close event the system
// ends the process once a handler returns, or after its own time limit of
// 5 s; the deadline comes before that. The window's handling of WM_ENDSESSION
// works the same way: once it has answered, the system may end the process
// at any time, and it waits at most about 5 s for the answer.

#include "channel/termination.h"
#include "channel/termination_win.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "platform/system_window_win.h"

namespace {

struct ControlEvent {
  DWORD type;
  const char* name;
};

const ControlEvent kControlEvents[] = {
    {CTRL_C_EVENT, "CTRL_C_EVENT"},         {CTRL_BREAK_EVENT, "CTRL_BREAK_EVENT"},
    {CTRL_CLOSE_EVENT, "CTRL_CLOSE_EVENT"}, {CTRL_LOGOFF_EVENT, "CTRL_LOGOFF_EVENT"},
    {CTRL_SHUTDOWN_EVENT, "CTRL_SHUTDOWN_EVENT"},
};

// How often the handler cancels blocked stream calls once a request is in.
constexpr DWORD kCancelIntervalMs = 10;

// How long the handler waits for the orderly end. Devices close within it:
// a serial port's close gives up its unsent bytes at once when the host
// ends, and a HID write waits at most a second.
constexpr DWORD kHandlerDeadlineMs = 3000;

std::atomic<HANDLE> requestEvent{nullptr};
std::atomic<const char*> request{nullptr};

std::mutex blockedThreadsMutex;
std::vector<HANDLE> blockedThreads;  // threads inside a TerminationCancelsBlockingIo

void cancelBlockedIo() {
  std::lock_guard<std::mutex> lock(blockedThreadsMutex);
  for (HANDLE thread : blockedThreads) CancelSynchronousIo(thread);
}

const char* nameOf(DWORD type) {
  for (const ControlEvent& event : kControlEvents) {
    if (event.type == type) return event.name;
  }
  return nullptr;
}

BOOL WINAPI handleControlEvent(DWORD type) { return handleControlEventWithin(type, kHandlerDeadlineMs); }

// Records the request `name`, sets the wait event, and cancels blocked
// stream calls until `deadlineMs` milliseconds have passed: the host's own
// end, which normally comes well before, ends this thread too.
void requestEndWithin(const char* name, DWORD deadlineMs) {
  const char* expected = nullptr;
  request.compare_exchange_strong(expected, name);
  const HANDLE event = requestEvent.load();
  if (event != nullptr) SetEvent(event);
  const ULONGLONG deadline = GetTickCount64() + deadlineMs;
  do {
    cancelBlockedIo();
    Sleep(kCancelIntervalMs);
  } while (GetTickCount64() < deadline);
}

}  // namespace

BOOL handleControlEventWithin(DWORD type, DWORD deadlineMs) {
  const char* name = nameOf(type);
  if (name == nullptr) return FALSE;
  requestEndWithin(name, deadlineMs);
  return FALSE;
}

std::optional<LRESULT> handleSessionMessageWithin(UINT message, WPARAM wParam, LPARAM lParam, DWORD deadlineMs) {
  // The host holds nothing that should keep the session: the devices close
  // when it ends.
  if (message == WM_QUERYENDSESSION) return TRUE;
  if (message != WM_ENDSESSION) return std::nullopt;
  if (wParam == FALSE) return 0;  // the session goes on after all
  const char* name = (lParam & ENDSESSION_LOGOFF) != 0    ? "ENDSESSION_LOGOFF"
                     : (lParam & ENDSESSION_CLOSEAPP) != 0 ? "ENDSESSION_CLOSEAPP"
                                                           : "WM_ENDSESSION";
  // Once this returns, the system may end the process at any time.
  requestEndWithin(name, deadlineMs);
  return 0;
}

void installTerminationHandling() {
  if (requestEvent.load() != nullptr) return;
  // Lives as long as the process: the exit closes it.
  const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (event == nullptr) return;
  requestEvent = event;
  SetConsoleCtrlHandler(handleControlEvent, TRUE);
  // Logoff and shutdown reach the console handler of no program that loads
  // user32 (SetupAPI does): they come to the hidden window as the session's
  // end. Made on its own thread; the start does not wait for it.
  listenToSystemWindow([](UINT message, WPARAM wParam, LPARAM lParam) {
    return handleSessionMessageWithin(message, wParam, lParam, kHandlerDeadlineMs);
  });
  startSystemWindow();
}

const char* terminationRequest() { return request.load(); }

HANDLE terminationWaitEvent() { return requestEvent.load(); }

void noteInputEnded() {
  const HANDLE event = requestEvent.load();
  if (event != nullptr) SetEvent(event);
}

TerminationCancelsBlockingIo::TerminationCancelsBlockingIo() {
  if (requestEvent.load() == nullptr) return;  // nothing would ever cancel
  if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &thread_, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    thread_ = nullptr;
    return;
  }
  std::lock_guard<std::mutex> lock(blockedThreadsMutex);
  blockedThreads.push_back(thread_);
}

TerminationCancelsBlockingIo::~TerminationCancelsBlockingIo() {
  if (thread_ == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(blockedThreadsMutex);
    blockedThreads.erase(std::find(blockedThreads.begin(), blockedThreads.end(), thread_));
  }
  CloseHandle(thread_);
}
