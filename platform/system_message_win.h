#pragma once
// The system's text for a Windows error code, as UTF-8 for the log and for
// pages. The ANSI variant of the message call gives the text in the system's
// code page: on a German or Japanese Windows its letters outside ASCII are no
// UTF-8, and a page would see U+FFFD for them. So the text is taken as UTF-16
// and converted.

#include <windows.h>

#include <string>

// The message in the language the system chooses for the thread (its own
// search order, English last), without the line end and spaces it ends with;
// "error N" when the system has no text for `code`. Any thread.
std::string systemMessageUtf8(DWORD code);
