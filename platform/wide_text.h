#pragma once
// Device strings arrive as UTF-8 bytes (sysfs attributes, or UTF-16 that the
// Windows layer converted); the layer hands them out as wide text (wchar_t:
// UTF-32 on Linux, UTF-16 on Windows). Windows' own texts (device strings,
// system messages) are UTF-16 and leave the program as UTF-8.

#include <cstddef>
#include <string>

// Invalid UTF-8 sequences become U+FFFD, so a device with a broken string still
// shows the rest of it.
std::wstring wideFromUtf8(const std::string& text);

// UTF-16 code units as UTF-8. A surrogate without its partner becomes U+FFFD;
// everything else, NUL included, is kept as it is.
std::string utf8FromUtf16(const char16_t* text, std::size_t length);
// A registry string value (REG_SZ) as the wide registry calls give it:
// `bytes` bytes of UTF-16, least significant byte first, up to the first
// NUL. A value need not end in one, and an odd last byte is no part of it.
std::string utf8FromRegistryText(const unsigned char* data, std::size_t bytes);

#ifdef _WIN32
// Windows' wide text is UTF-16.
std::string utf8FromUtf16(const wchar_t* text, std::size_t length);
#endif
