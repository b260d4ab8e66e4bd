#include "platform/system_window_win.h"

#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

const wchar_t kWindowClass[] = L"KorvaneDeviceHostWindow";

std::mutex listenersMutex;
std::map<int, std::shared_ptr<const SystemWindowListener>> listeners;  // by number, in the order added
int lastListener = 0;

std::optional<LRESULT> askListeners(UINT message, WPARAM wParam, LPARAM lParam) {
  std::vector<std::shared_ptr<const SystemWindowListener>> asked;
  {
    std::lock_guard<std::mutex> lock(listenersMutex);
    for (const auto& entry : listeners) asked.push_back(entry.second);
  }
  // Without the lock: a listener may take its time, and others may come and
  // go meanwhile.
  for (const auto& listener : asked) {
    if (std::optional<LRESULT> answer = (*listener)(message, wParam, lParam)) return answer;
  }
  return std::nullopt;
}

LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (std::optional<LRESULT> answer = askListeners(message, wParam, lParam)) return *answer;
  // Another program's WM_CLOSE (taskkill without /F sends one to every
  // top-level window) must not destroy the window the host listens on.
  if (message == WM_CLOSE) return 0;
  return DefWindowProcW(window, message, wParam, lParam);
}

HWND createWindow() {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = windowProcedure;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = kWindowClass;
  if (RegisterClassExW(&windowClass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return nullptr;
  // Top-level and never shown: no parent, no WS_VISIBLE.
  const HWND window = CreateWindowExW(0, kWindowClass, L"Korvane Device Host", WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                                      nullptr, windowClass.hInstance, nullptr);
  if (window != nullptr) return window;
  // Where no top-level window can be had (Wine without a display driver), a
  // message-only one still gets the notifications registered on it.
  return CreateWindowExW(0, kWindowClass, L"Korvane Device Host", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                         windowClass.hInstance, nullptr);
}

struct MadeWindow {
  HWND window;
  DWORD error;  // GetLastError when there is none
};

// The window's thread: makes the window, hands it over, and serves its
// messages until the process ends.
void serveWindow(std::promise<MadeWindow>& made) {
  const HWND window = createWindow();
  made.set_value(MadeWindow{window, window == nullptr ? GetLastError() : 0});
  if (window == nullptr) return;
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
}

class WindowThread {
 public:
  static WindowThread& instance() {
    // Never destroyed: its thread serves the window until the process ends.
    static WindowThread* thread = new WindowThread;
    return *thread;
  }

  HWND window() {
    const MadeWindow made = window_.get();
    if (made.window == nullptr) SetLastError(made.error);
    return made.window;
  }

 private:
  WindowThread() : window_(made_.get_future().share()) {
    try {
      std::thread([this] { serveWindow(made_); }).detach();
    } catch (const std::exception&) {
      made_.set_value(MadeWindow{nullptr, ERROR_NOT_ENOUGH_MEMORY});
    }
  }

  std::promise<MadeWindow> made_;
  std::shared_future<MadeWindow> window_;
};

}  // namespace

void startSystemWindow() { WindowThread::instance(); }

HWND systemWindow() { return WindowThread::instance().window(); }

int listenToSystemWindow(SystemWindowListener listener) {
  std::lock_guard<std::mutex> lock(listenersMutex);
  listeners[++lastListener] = std::make_shared<const SystemWindowListener>(std::move(listener));
  return lastListener;
}

void stopListeningToSystemWindow(int listener) {
  std::lock_guard<std::mutex> lock(listenersMutex);
  listeners.erase(listener);
}
