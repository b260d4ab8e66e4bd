#pragma once
// Reading what Windows' device instance IDs say about a serial port's USB
// device, kept apart from SetupAPI so that the rules are tested on every
// platform. An instance ID is "ENUMERATOR\DEVICE-PART\INSTANCE-PART":
//   USB\VID_0403&PID_6001\A1B2C3               a USB device with a serial number
//   USB\VID_1A86&PID_7523\5&1A2B3C4D&0&2       one without (Windows made the part up)
//   USB\VID_2E8A&PID_000A&MI_00\6&2C8B1A2&0&0000  interface 0 of a composite device
//   FTDIBUS\VID_0403+PID_6001+A1B2C3A\0000     FTDI's own bus, below its USB device
//   PCI\VEN_1415&DEV_C208&..., ACPI\PNP0501\1, BTHENUM\{...}_LOCALMFG&0000\...

#include <string>
#include <vector>

#include "serial/serial_port_list.h"

// The USB identity of a port from the instance IDs of its device node and
// of that node's ancestors, nearest first (the port, its parent, ...): the
// vendor and product of the first ID that names them; the interface number
// of the first "MI_" part, or 0 when the port's USB device has no
// interfaces of its own (its one interface is then 0); the serial number
// from the instance part of the USB device's own ID, unless Windows made
// that part up (it then holds "&"). Fields stay as they are when no ID
// names a USB device.
void readUsbIdentity(const std::vector<std::string>& instanceIds, SerialPortDetails& details);

// A port's display name without the COM name Windows adds to it:
// "USB Serial Port (COM3)" gives "USB Serial Port".
std::string productOfFriendlyName(const std::string& friendlyName, const std::string& portName);
