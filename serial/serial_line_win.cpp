// The line beyond Asio's portable options, on Windows: the DCB holds every
// stop-bit setting and any bit rate, and a COM port is exclusive by nature.

#include "serial/serial_line.h"

#include <windows.h>

#include <chrono>
#include <thread>

BOOST_ASIO_SYNC_OP_VOID StopBitsSetting::store(DCB& storage, boost::system::error_code& ec) const {
  // One and a half stop bits too: the driver judges whether the line can.
  return boost::asio::serial_port_base::stop_bits(value_).store(storage, ec);
}

void setBitRate(boost::asio::serial_port& port, std::uint32_t bitsPerSecond) {
  // The DCB takes any rate; the driver refuses what its UART cannot do.
  port.set_option(boost::asio::serial_port_base::baud_rate(bitsPerSecond));
}

// Asio opens a COM port without sharing, so no other program can open it
// while we hold it: there is nothing more to take or give back.
boost::system::error_code holdExclusively(boost::asio::serial_port&) { return boost::system::error_code(); }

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
