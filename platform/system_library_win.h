#pragma once
// Loading a DLL of the system's own. Loaded by bare name, a DLL is looked for
// in the program's folder first, and a program installed into the user's own
// folders would then load whatever DLL of that name was put beside it.

#include <windows.h>

// The DLL `name` (such as L"hid.dll") from the system folder, its own
// dependencies from there too; null, with GetLastError set, when it cannot be
// loaded. Release it with FreeLibrary.
HMODULE loadSystemLibrary(const wchar_t* name);
