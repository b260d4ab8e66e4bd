#include "platform/system_message_win.h"

#include <cwchar>
#include <memory>

#include "platform/wide_text.h"

namespace {
struct LocalFreeDeleter {
  void operator()(wchar_t* text) const { LocalFree(text); }
};
}  // namespace

std::string systemMessageUtf8(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
                     nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  const std::unique_ptr<wchar_t, LocalFreeDeleter> owned(text);
  if (length == 0 || !owned) return "error " + std::to_string(code);
  std::size_t kept = length;
  while (kept > 0 && (text[kept - 1] == L'\n' || text[kept - 1] == L'\r' || text[kept - 1] == L' ')) --kept;
  return utf8FromUtf16(text, kept);
}
