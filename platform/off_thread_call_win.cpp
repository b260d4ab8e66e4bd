#include "platform/off_thread_call_win.h"

#include <memory>
#include <system_error>
#include <thread>

bool callOffThread(const std::function<void()>& call, HANDLE stop) {
  const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (event == nullptr) {
    call();
    return true;
  }
  // Closed by whichever of the two is last: the thread may outlive the wait.
  const std::shared_ptr<void> done(event, CloseHandle);
  try {
    std::thread([call, done] {
      call();
      SetEvent(done.get());
    }).detach();
  } catch (const std::system_error&) {
    call();
    return true;
  }
  const HANDLE events[2] = {done.get(), stop};
  // The call's end first: one that has returned wins over a stop.
  return WaitForMultipleObjects(stop != nullptr ? 2 : 1, events, FALSE, INFINITE) == WAIT_OBJECT_0;
}
