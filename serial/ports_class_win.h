#pragma once
// The device nodes of SetupAPI's ports setup class present now (serial and
// parallel ports), each with the port name its driver registered: the
// "PortName" value of the device's hardware key ("COM3", "LPT1"), which is
// what the port is opened by. The display name ("USB Serial Device (COM3)")
// is the driver's to choose and need not hold it. Main thread, or the device
// watcher's.

#include <windows.h>
#include <setupapi.h>

#include <functional>
#include <string>

// Calls `visit` for every present device of the ports class that has a port
// name, in SetupAPI's order, with the set it belongs to for further reads.
void forEachPresentPort(const std::function<void(HDEVINFO set, SP_DEVINFO_DATA& device, const std::string& portName)>& visit);

// A text property of the device (SPDRP_FRIENDLYNAME, ...) read wide, as
// UTF-8; "" when it has none.
std::string deviceRegistryText(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property);
