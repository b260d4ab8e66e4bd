// The modem lines of a COM port. Windows has no call that changes DTR and
// RTS together: they are set one after the other, DTR first.

#include "serial/modem_lines.h"

#include <windows.h>

#include "platform/system_message_win.h"

namespace {

std::string windowsError(const char* what) { return std::string(what) + ": " + systemMessageUtf8(GetLastError()); }

bool escape(HANDLE port, const std::optional<bool>& value, DWORD raise, DWORD drop) {
  return !value || EscapeCommFunction(port, *value ? raise : drop);
}

}  // namespace

std::string setControlSignals(boost::asio::serial_port& port, const ControlSignals& signals) {
  const HANDLE handle = port.native_handle();
  if (!escape(handle, signals.dataTerminalReady, SETDTR, CLRDTR)) return windowsError("set DTR");
  if (!escape(handle, signals.requestToSend, SETRTS, CLRRTS)) return windowsError("set RTS");
  if (signals.breakCondition) {
    const BOOL done = *signals.breakCondition ? SetCommBreak(handle) : ClearCommBreak(handle);
    if (!done) return windowsError(*signals.breakCondition ? "set break" : "clear break");
  }
  return std::string();
}

std::string readModemStatus(boost::asio::serial_port& port, ModemStatus& status) {
  DWORD lines = 0;
  if (!GetCommModemStatus(port.native_handle(), &lines)) return windowsError("read modem status");
  status.clearToSend = (lines & MS_CTS_ON) != 0;
  status.dataSetReady = (lines & MS_DSR_ON) != 0;
  status.dataCarrierDetect = (lines & MS_RLSD_ON) != 0;
  status.ringIndicator = (lines & MS_RING_ON) != 0;
  return std::string();
}
