#pragma once
// Running a slow system call on a thread of its own, so that the caller (the
// host's main thread) waits for it only as long as the host has a browser:
// an outgoing Bluetooth serial port connects to its device inside CreateFile,
// for seconds, and a HID device's string reads take long on Bluetooth and on
// a device being removed.

#include <windows.h>

#include <functional>

// Runs `call` on a thread of its own and waits until it has returned (true)
// or `stop` is set first (false; null: never). After false the call goes on
// by itself, so it must own all it uses (shared pointers, copies) and let go
// of what it gets once it finds nobody waits; `call` runs at most once. A
// call that cannot be given a thread runs on the caller's.
bool callOffThread(const std::function<void()>& call, HANDLE stop);
