// This program lies in a folder with a hid.dll of the test's own (exporting
// none of the system's functions), as a program installed into the user's
// folders might find one planted beside it. The HID layer binds the system's
// hid.dll all the same, and lists Wine's own HID devices through it.

#include <windows.h>

#include <cwctype>
#include <string>

#include <gtest/gtest.h>

#include "hid/hid_api.h"

namespace {

std::wstring lowerCase(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
  return text;
}

std::wstring folderOf(const std::wstring& path) { return path.substr(0, path.find_last_of(L"\\/")); }

std::wstring modulePath(HMODULE module) {
  wchar_t path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
  return std::wstring(path, length);
}

TEST(HidLibraryPlanted, BindsTheSystemsHidDllNotTheOneBesideTheProgram) {
  const std::wstring planted = folderOf(modulePath(nullptr)) + L"\\hid.dll";
  ASSERT_NE(GetFileAttributesW(planted.c_str()), INVALID_FILE_ATTRIBUTES) << "the planted hid.dll is missing";

  ASSERT_EQ(hid_init(), 0);
  const HMODULE bound = GetModuleHandleW(L"hid.dll");
  ASSERT_NE(bound, nullptr);
  wchar_t system[MAX_PATH] = {};
  const UINT length = GetSystemDirectoryW(system, MAX_PATH);
  ASSERT_GT(length, 0u);
  EXPECT_EQ(lowerCase(folderOf(modulePath(bound))), lowerCase(std::wstring(system, length)));

  hid_device_info* devices = hid_enumerate(0x845E, 0);
  int count = 0;
  for (const hid_device_info* node = devices; node != nullptr; node = node->next) ++count;
  hid_free_enumeration(devices);
  EXPECT_EQ(count, 2);  // Wine's mouse and keyboard
  EXPECT_EQ(hid_exit(), 0);
}

}  // namespace
