#pragma once
// Device strings arrive as UTF-8 bytes (sysfs attributes, or UTF-16 that the
// Windows layer converted); the layer hands them out as wide text (wchar_t:
// UTF-32 on Linux, UTF-16 on Windows).

#include <string>

// Invalid UTF-8 sequences become U+FFFD, so a device with a broken string still
// shows the rest of it.
std::wstring wideFromUtf8(const std::string& text);
