// The line beyond Asio's portable options, on Windows: the DCB holds every
// stop-bit setting and any bit rate, and a COM port is exclusive by nature.

#include "serial/serial_line.h"

#include <windows.h>

#include <chrono>
#include <thread>

#include <boost/system/system_error.hpp>

namespace {

[[noreturn]] void throwSetOptionError() {
  throw boost::system::system_error(boost::system::error_code(GetLastError(), boost::system::system_category()),
                                    "set_option");
}

}  // namespace

void makeLineRaw(boost::asio::serial_port& port) {
  const HANDLE handle = port.native_handle();
  DCB line{};
  line.DCBlength = sizeof line;
  if (!GetCommState(handle, &line)) throwSetOptionError();
  line.fBinary = TRUE;          // the only mode Windows has: no end-of-file character
  line.fParity = FALSE;         // no parity check until the page asks for parity
  line.Parity = NOPARITY;
  line.ByteSize = 8;
  line.fErrorChar = FALSE;      // a byte with a parity error stays as it came
  line.fNull = FALSE;           // NUL bytes are kept
  line.fAbortOnError = FALSE;   // a line error must not stall every later read and write
  line.fOutX = FALSE;           // flow control is the page's choice (applyOptions)
  line.fInX = FALSE;
  line.fOutxCtsFlow = FALSE;
  line.fOutxDsrFlow = FALSE;    // the modem lines are not looked at
  line.fDsrSensitivity = FALSE;
  if (!SetCommState(handle, &line)) throwSetOptionError();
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

BOOST_ASIO_SYNC_OP_VOID StopBitsSetting::store(DCB& storage, boost::system::error_code& ec) const {
  // One and a half stop bits too: the driver judges whether the line can.
  return boost::asio::serial_port_base::stop_bits(value_).store(storage, ec);
}

void setBitRate(boost::asio::serial_port& port, std::uint32_t bitsPerSecond) {
  // The DCB takes any rate; the driver refuses what its UART cannot do.
  port.set_option(boost::asio::serial_port_base::baud_rate(bitsPerSecond));
}

// The port was opened without sharing (openSerialDevice): closing the
// handle gives it back, there is nothing more to release.
void releaseExclusive(boost::asio::serial_port&) {}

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

std::size_t readWaiting(boost::asio::serial_port&, unsigned char*, std::size_t) { return 0; }
