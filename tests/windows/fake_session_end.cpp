// FAKE end of a Windows session, for tests of KorvaneDeviceHost.exe under
// Wine: it sends the host's top-level windows what Windows sends at logoff.
//
//   fake_session_end.exe TRIGGER_FILE PROGRAM [ARG...]
//
// Starts PROGRAM (a Unix path is taken as Wine's Z: drive) with this
// program's standard streams, waits until TRIGGER_FILE exists, sends each
// top-level window of PROGRAM's process WM_QUERYENDSESSION and then
// WM_ENDSESSION (TRUE, ENDSESSION_LOGOFF) as the system does, and waits for
// PROGRAM to end. Exit status: PROGRAM's; 90 when a window answered
// WM_QUERYENDSESSION with FALSE, 91 when PROGRAM had no window, 92 when it
// could not be started. It writes nothing: its streams are PROGRAM's.

#include <windows.h>

#include <string>
#include <vector>

namespace {

std::wstring windowsPath(std::wstring path) {
  if (path.empty() || path[0] != L'/') return path;
  for (wchar_t& c : path) {
    if (c == L'/') c = L'\\';
  }
  return L"Z:" + path;
}

std::wstring quoted(const std::wstring& argument) { return L"\"" + argument + L"\""; }

struct Windows {
  DWORD process;
  std::vector<HWND> found;
};

BOOL CALLBACK collect(HWND window, LPARAM context) {
  auto* windows = reinterpret_cast<Windows*>(context);
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  if (process == windows->process) windows->found.push_back(window);
  return TRUE;
}

bool inheritable(DWORD stream) {
  const HANDLE handle = GetStdHandle(stream);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
         SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 2;
  const std::wstring trigger = windowsPath(argv[1]);
  std::wstring command = quoted(windowsPath(argv[2]));
  for (int i = 3; i < argc; ++i) command += L" " + quoted(argv[i]);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  inheritable(STD_INPUT_HANDLE);
  inheritable(STD_OUTPUT_HANDLE);
  inheritable(STD_ERROR_HANDLE);
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &started)) {
    return 92;
  }
  // Only the child holds the streams from now on: its end ends them.
  CloseHandle(GetStdHandle(STD_INPUT_HANDLE));
  CloseHandle(GetStdHandle(STD_OUTPUT_HANDLE));

  while (GetFileAttributesW(trigger.c_str()) == INVALID_FILE_ATTRIBUTES) {
    if (WaitForSingleObject(started.hProcess, 50) == WAIT_OBJECT_0) break;
  }
  // The program makes its window on a thread of its own: given a while.
  Windows windows{started.dwProcessId, {}};
  for (int tries = 0; tries < 400 && windows.found.empty(); ++tries) {
    EnumWindows(collect, reinterpret_cast<LPARAM>(&windows));
    if (windows.found.empty() && WaitForSingleObject(started.hProcess, 50) == WAIT_OBJECT_0) break;
  }
  int status = windows.found.empty() ? 91 : 0;
  for (const HWND window : windows.found) {
    DWORD_PTR answer = TRUE;
    SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_BLOCK, 5000, &answer);
    if (answer == FALSE) status = 90;
  }
  for (const HWND window : windows.found) {
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_BLOCK, 10000, &ignored);
  }
  WaitForSingleObject(started.hProcess, INFINITE);
  DWORD exitCode = 0;
  GetExitCodeProcess(started.hProcess, &exitCode);
  return status != 0 ? status : static_cast<int>(exitCode);
}
