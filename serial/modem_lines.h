#pragma once
// The port's control signals: the modem lines the host drives (DTR, RTS),
// the break condition, and the modem status lines the device drives (CTS,
// DSR, DCD, RI). The platform file makes the system calls
// (modem_lines_linux.cpp, modem_lines_win.cpp); the port object runs them on
// its I/O thread, the one thread that may close the port.

#include <optional>
#include <string>

#include <boost/asio/serial_port.hpp>

// What to set; a signal left empty is not touched.
struct ControlSignals {
  std::optional<bool> dataTerminalReady;
  std::optional<bool> requestToSend;
  std::optional<bool> breakCondition;
};

struct ModemStatus {
  bool clearToSend = false;
  bool dataSetReady = false;
  bool dataCarrierDetect = false;
  bool ringIndicator = false;
};

// Sets the signals given, in the order DTR, RTS, break; DTR and RTS in one
// step where the driver can take both at once. "" when every one was set,
// else why not, for the log (the signals set before the refusal stay set).
// `port` is open.
std::string setControlSignals(boost::asio::serial_port& port, const ControlSignals& signals);

// Reads the modem status lines as they are now. "" on success, else why the
// driver cannot tell, for the log. `port` is open.
std::string readModemStatus(boost::asio::serial_port& port, ModemStatus& status);
