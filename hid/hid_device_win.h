#pragma once
// What the Windows platform code beside the access layer needs of an open
// hid_device record (hid_input_pump_win.cpp). Not exported. Main thread, like
// the record itself.

#include <windows.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hid/hid_api.h"

class RemovableHandle;

// The record's handle, opened for overlapped I/O: each use of it holds a
// RemovableHandle::Use, and each wait on the device watches its removal
// event (removable_handle_win.h). Shared with whoever uses it beside the
// record.
std::shared_ptr<RemovableHandle> hidHandleOf(const hid_device* device);

// Length of the device's input reports, report number byte included.
std::size_t hidInputReportLengthOf(const hid_device* device);

// Ends the read a timed-out hid_read_timeout left pending, so that no report
// goes to it while another reader takes the device's reports: cancels it and
// waits for it. The report it had already got, as hid_read_timeout would
// give it; none when it had none (or there was no such read).
std::optional<std::vector<unsigned char>> takePendingHidRead(hid_device* device);

// The report in a read's buffer as the access layer's reads give it: the
// class driver puts the report number first, 0 for a device without numbered
// reports, and that 0 is no part of the report.
inline std::vector<unsigned char> reportFromReadBuffer(const unsigned char* buffer, std::size_t transferred) {
  if (transferred > 0 && buffer[0] == 0) {
    ++buffer;
    --transferred;
  }
  return std::vector<unsigned char>(buffer, buffer + transferred);
}

// The system's message for `code` in UTF-8, up to its first line end.
std::string hidSystemMessage(DWORD code);
