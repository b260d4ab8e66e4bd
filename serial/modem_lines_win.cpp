// The modem lines of a COM port. Windows has no call that changes DTR and
// RTS together: they are set one after the other, DTR first. The port's line
// record keeps DTR enabled (comm_state_win.h), so the driver takes DTR
// changes; RTS it drives itself under hardware flow control.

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
  // Under hardware flow control the driver drives RTS itself and refuses a
  // change with a text that does not say so; refused before anything is set.
  // The host sets CTS flow only with the RTS handshake (comm_state_win.h),
  // and Wine reads the handshake back as "RTS on": either one tells.
  if (signals.requestToSend) {
    DCB line{};
    line.DCBlength = sizeof line;
    if (!GetCommState(handle, &line)) return windowsError("set RTS");
    if (line.fRtsControl == RTS_CONTROL_HANDSHAKE || line.fOutxCtsFlow) {
      return "set RTS: the port's hardware flow control drives RTS (open it without ctsFlowControl to set RTS)";
    }
  }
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
