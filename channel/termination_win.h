#pragma once
// For the waits of the Windows files: an event that is set when a termination
// request is in, or the host's input has ended, and stays set from then on;
// and a way to have a request cut short a synchronous write that a thread is
// blocked in.

#include <windows.h>

#include <optional>

// The manual-reset event; null before installTerminationHandling or where it
// was never called (tests that run the host inside their own process), so
// callers wait on it only when it is there. Every wait on a device watches
// it: once it is set, nothing the host does for a browser that has gone may
// wait for a device.
HANDLE terminationWaitEvent();

// Sets the wait event because standard input has ended (or failed): the
// browser has let go of the host, which may be waiting for a device just
// then. Unlike a termination request, the requests already read are still
// served (terminationRequest() stays null). Any thread.
void noteInputEnded();

// While one lives, a termination request cancels (CancelSynchronousIo) the
// synchronous I/O that the thread which made it is blocked in, such as a
// write to a pipe nobody reads. The call then fails, and the caller asks
// terminationRequest() why. Any thread; one at a time per thread. (Wine 8
// cancels no synchronous I/O of another thread: there the call stays blocked
// until its pipe moves or breaks.)
class TerminationCancelsBlockingIo {
 public:
  TerminationCancelsBlockingIo();
  ~TerminationCancelsBlockingIo();
  TerminationCancelsBlockingIo(const TerminationCancelsBlockingIo&) = delete;
  TerminationCancelsBlockingIo& operator=(const TerminationCancelsBlockingIo&) = delete;

 private:
  HANDLE thread_ = nullptr;
};

// What the console control handler does with an event of `type`: for the five
// events it knows, it records the request, sets the wait event and cancels
// blocked stream calls (see TerminationCancelsBlockingIo) until `deadlineMs`
// milliseconds have passed, and then answers FALSE, so that the system's
// default handler ends a process that has not ended by itself; FALSE at once
// for any other event. Runs on the thread the system gives the handler (and
// on a test's own).
BOOL handleControlEventWithin(DWORD type, DWORD deadlineMs);

// What the hidden window (system_window_win.h) does with a message of the
// session's end: WM_QUERYENDSESSION is answered TRUE (the host does not hold
// the session up); WM_ENDSESSION for a session that ends records the request
// "ENDSESSION_LOGOFF", "ENDSESSION_CLOSEAPP" (the restart manager) or
// "WM_ENDSESSION" (shutdown), as the control handler does, and answers 0
// after `deadlineMs` milliseconds (or when the host's end ends the process).
// None for any other message. Runs on the window's thread (and on a test's
// own).
std::optional<LRESULT> handleSessionMessageWithin(UINT message, WPARAM wParam, LPARAM lParam, DWORD deadlineMs);
