#include <cwchar>
#include <memory>
#include <string>

#include "hid/hid_device_win.h"
#include "hid/hid_win.h"

namespace {
struct LocalFreeDeleter {
  void operator()(wchar_t* text) const { LocalFree(text); }
};
}  // namespace

std::string hidSystemMessage(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, code,
      MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  const std::unique_ptr<wchar_t, LocalFreeDeleter> owned(length > 0 ? text : nullptr);
  if (!owned) return "error " + std::to_string(code);
  if (wchar_t* lineEnd = std::wcschr(owned.get(), L'\r')) *lineEnd = L'\0';
  return utf8FromWide(owned.get());
}
