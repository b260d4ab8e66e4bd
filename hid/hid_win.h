#pragma once
// Shared by the Windows files of the HID layer: the entry points of hid.dll
// (bound by name at run time), an owner for Windows handles, and the opens
// and conversions both the enumeration and the open devices use.

#include <windows.h>

// mingw-w64's hidsdi.h declares the HidD_ functions without C linkage; used
// from C++ unwrapped, every name would be mangled and never found.
extern "C" {
#include <hidsdi.h>
}

#include <algorithm>
#include <cstddef>
#include <string>

// The entry points of hid.dll, resolved by name when the layer is bound.
struct HidFunctions {
  decltype(&HidD_GetAttributes) getAttributes = nullptr;
  decltype(&HidD_GetSerialNumberString) getSerialNumberString = nullptr;
  decltype(&HidD_GetManufacturerString) getManufacturerString = nullptr;
  decltype(&HidD_GetProductString) getProductString = nullptr;
  decltype(&HidD_SetFeature) setFeature = nullptr;
  decltype(&HidD_GetFeature) getFeature = nullptr;
  decltype(&HidD_GetIndexedString) getIndexedString = nullptr;
  decltype(&HidD_GetPreparsedData) getPreparsedData = nullptr;
  decltype(&HidD_FreePreparsedData) freePreparsedData = nullptr;
  decltype(&HidP_GetCaps) getCaps = nullptr;
  // Optional: without them an interface's layout is its top-level usage only.
  decltype(&HidP_GetLinkCollectionNodes) getLinkCollectionNodes = nullptr;
  decltype(&HidP_GetButtonCaps) getButtonCaps = nullptr;
  decltype(&HidP_GetValueCaps) getValueCaps = nullptr;
};

// Valid only while the layer is bound (hid_init until hid_exit).
const HidFunctions& hidFunctions();

// HidP_GetCaps' success code.
constexpr NTSTATUS kHidpStatusSuccess = 0x00110000;

// Owns a handle that CloseHandle releases: files, devices and events.
class WinHandle {
 public:
  WinHandle() = default;
  explicit WinHandle(HANDLE handle) : handle_(handle) {}
  ~WinHandle() { reset(); }
  WinHandle(const WinHandle&) = delete;
  WinHandle& operator=(const WinHandle&) = delete;
  WinHandle(WinHandle&& other) noexcept : handle_(other.handle_) { other.handle_ = INVALID_HANDLE_VALUE; }
  WinHandle& operator=(WinHandle&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = other.handle_;
      other.handle_ = INVALID_HANDLE_VALUE;
    }
    return *this;
  }

  HANDLE get() const { return handle_; }
  // CreateFile fails with INVALID_HANDLE_VALUE, CreateEvent with null.
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  void reset() {
    if (valid()) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// Opens an interface path for its attributes only (access 0): the mode of the
// enumeration, which works also on keyboards and mice that Windows keeps for
// itself.
WinHandle openHidInterfaceForQuery(const char* path);

// Whether `path` is, letter case aside, the path of a HID interface present
// now. hid_open_path opens nothing else: CreateFile would open any file,
// pipe or device a page named.
bool isPresentHidInterfacePath(const char* path);

// The byte count a caller's string buffer of `maxlen` wide characters is
// handed to HidD_Get...String with: the class driver takes at most 4093
// bytes (and may fail a longer buffer with ERROR_GEN_FAILURE), so at most
// 2046 whole characters, terminator included; far more than a device's
// string holds (126 characters over USB).
inline ULONG hidStringBufferBytes(std::size_t maxlen) {
  constexpr std::size_t kMostBytes = 4093;
  return static_cast<ULONG>(std::min(maxlen, kMostBytes / sizeof(wchar_t)) * sizeof(wchar_t));
}

// Wide text from the HID class driver as UTF-8; unpaired surrogates become
// U+FFFD.
std::string utf8FromWide(const wchar_t* text);
