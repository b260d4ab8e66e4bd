#include "serial/comm_state_win.h"

#include <algorithm>
#include <cstdint>

namespace {

constexpr char kXon = 0x11;   // DC1
constexpr char kXoff = 0x13;  // DC3

BYTE stopBitsFor(const SerialOptions& options) {
  if (options.stopBits == 0) return ONESTOPBIT;
  return options.dataBits == 5 ? ONE5STOPBITS : TWOSTOPBITS;
}

void setFlowControl(DCB& line, std::uint32_t flowControl) {
  const bool software = flowControl == 1;
  const bool hardware = flowControl == 2;
  line.fOutX = software;
  line.fInX = software;
  line.XonChar = kXon;  // the driver refuses equal characters, and fresh ports may hold two zeros
  line.XoffChar = kXoff;
  line.fOutxCtsFlow = hardware;
  line.fRtsControl = hardware ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
  line.fOutxDsrFlow = FALSE;  // the modem lines are not looked at
  line.fDsrSensitivity = FALSE;
  // An XOFF the driver sent (its input buffer filling) must not stop the
  // host's own writes too.
  line.fTXContinueOnXoff = TRUE;
}

// The driver's own defaults for its buffer: XON once no more than half of it
// is in use, XOFF once no more than an eighth is free. Limits beyond the
// buffer are refused; a driver that does not give its size keeps its own.
void setFlowLimits(DCB& line, DWORD inputQueueBytes) {
  if (inputQueueBytes < 16) return;
  line.XonLim = static_cast<WORD>(std::min<DWORD>(inputQueueBytes / 2, 0xFFFF));
  line.XoffLim = static_cast<WORD>(std::min<DWORD>(inputQueueBytes / 8, 0xFFFF));
}

}  // namespace

DCB commStateFor(const DCB& current, const SerialOptions& options, DWORD inputQueueBytes) {
  DCB line = current;
  line.DCBlength = sizeof line;
  line.BaudRate = options.bitRate;  // any rate: the driver refuses what its UART cannot do
  line.ByteSize = static_cast<BYTE>(options.dataBits);
  line.Parity = static_cast<BYTE>(options.parityBit);  // NOPARITY, ODDPARITY, EVENPARITY
  line.fParity = options.parityBit != 0;
  line.StopBits = stopBitsFor(options);
  line.fBinary = TRUE;         // the only mode Windows has: no end-of-file character
  line.fErrorChar = FALSE;     // a byte with a parity error stays as it came
  line.fNull = FALSE;          // NUL bytes are kept
  line.fAbortOnError = FALSE;  // a line error must not stall every later read and write
  // DTR raised and kept raised, as a POSIX system raises DTR and RTS at open:
  // boards that wait for DTR (common in CDC firmware) stay silent without it,
  // and an earlier user's DTR handshake would refuse serial_set_signals.
  line.fDtrControl = DTR_CONTROL_ENABLE;
  line.ErrorChar = 0;  // unused: no error character, no event character,
  line.EofChar = 0;    // no end-of-file character (fBinary)
  line.EvtChar = 0;
  setFlowControl(line, options.ctsFlowControl);
  setFlowLimits(line, inputQueueBytes);
  return line;
}

bool closeEnoughBitRate(DWORD wanted, DWORD got) {
  const std::uint64_t difference = wanted > got ? wanted - got : got - wanted;
  return difference * 1000 <= std::uint64_t{wanted} * kBitRateTolerancePerMille;
}

const char* commStateNotKept(const DCB& wanted, const DCB& got) {
  if (got.Parity != wanted.Parity) return "parity";
  if (got.ByteSize != wanted.ByteSize) return "data bits";
  // A driver may read back the rate its UART achieves ("115384" for 115200).
  if (!closeEnoughBitRate(wanted.BaudRate, got.BaudRate)) return "bit rate";
  // Wine reads ONE5STOPBITS back as TWOSTOPBITS; on the line the UART
  // picks one and a half or two by the data bits anyway.
  if ((got.StopBits == ONESTOPBIT) != (wanted.StopBits == ONESTOPBIT)) return "stop bits";
  // RTS is left out: Wine reads its handshake back as "on" although the
  // line does it.
  if (got.fOutX != wanted.fOutX || got.fInX != wanted.fInX || got.fOutxCtsFlow != wanted.fOutxCtsFlow) {
    return "flow control";
  }
  if ((wanted.fOutX || wanted.fInX) && (got.XonChar != wanted.XonChar || got.XoffChar != wanted.XoffChar)) {
    return "flow control characters";
  }
  return nullptr;
}
