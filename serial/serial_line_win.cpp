// The line of a COM port: one DCB with every setting (comm_state_win.h), read
// back after it is applied; a COM port is exclusive by nature.

#include "serial/serial_line.h"

#include <windows.h>

#include <chrono>
#include <string>
#include <thread>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "serial/comm_state_win.h"

namespace {

[[noreturn]] void throwSetOptionError() {
  throw boost::system::system_error(boost::system::error_code(GetLastError(), boost::system::system_category()),
                                    "set_option");
}

}  // namespace

void applyLineSettings(boost::asio::serial_port& port, const SerialOptions& options) {
  const HANDLE handle = port.native_handle();
  DCB current{};
  current.DCBlength = sizeof current;
  if (!GetCommState(handle, &current)) throwSetOptionError();
  COMMPROP properties{};
  properties.wPacketLength = sizeof properties;
  const DWORD inputQueue = GetCommProperties(handle, &properties) ? properties.dwCurrentRxQueue : 0;
  DCB wanted = commStateFor(current, options, inputQueue);
  if (!SetCommState(handle, &wanted)) throwSetOptionError();
  DCB kept{};
  kept.DCBlength = sizeof kept;
  if (!GetCommState(handle, &kept)) throwSetOptionError();
  if (const char* what = commStateNotKept(wanted, kept)) {
    throw boost::system::system_error(boost::asio::error::operation_not_supported,
                                      std::string("set_option: the driver did not take the ") + what);
  }
  // A read waits for its first byte without limit and then completes once
  // the line has been quiet for a millisecond. (The setting for "return at
  // once with what is there, else wait for the first byte" would suit
  // overlapped reads too, but Wine then waits for a full buffer.)
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = 1;
  timeouts.ReadTotalTimeoutMultiplier = 0;
  timeouts.ReadTotalTimeoutConstant = 0;
  timeouts.WriteTotalTimeoutMultiplier = 0;  // writes end when every byte is out
  timeouts.WriteTotalTimeoutConstant = 0;
  if (!SetCommTimeouts(handle, &timeouts)) throwSetOptionError();
}

// The port was opened without sharing (openSerialDevice): closing the
// handle gives it back, there is nothing more to release.
void releaseExclusive(boost::asio::serial_port&) {}

boost::system::error_code probeLine(boost::asio::serial_port& port) {
  DWORD errors = 0;
  COMSTAT status{};
  if (ClearCommError(port.native_handle(), &errors, &status)) return boost::system::error_code();
  return boost::system::error_code(GetLastError(), boost::system::system_category());
}

namespace {
DWORD bytesWaitingToGo(HANDLE port) {
  DWORD errors = 0;
  COMSTAT status{};
  return ClearCommError(port, &errors, &status) ? status.cbOutQue : 0;
}
}  // namespace

std::size_t drainOutput(boost::asio::serial_port& port, int maxWaitMs) {
  const HANDLE handle = port.native_handle();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxWaitMs);
  DWORD pending = bytesWaitingToGo(handle);
  while (pending > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    pending = bytesWaitingToGo(handle);
  }
  // A peer that holds the line stopped would keep the bytes in the driver.
  if (pending > 0) PurgeComm(handle, PURGE_TXABORT | PURGE_TXCLEAR);
  return pending;
}
