// The DCB a COM port gets for a page's options, and what of it must be read
// back as set. Pure functions: what the program hands the system's serial
// driver, which Wine does not judge as Windows does (Wine takes ONE5STOPBITS
// with 8 data bits and XON equal to XOFF; the system's driver refuses both).

#include "serial/comm_state_win.h"

#include <string>

#include <gtest/gtest.h>

namespace {

SerialOptions options(std::uint32_t bitRate, std::uint32_t dataBits, std::uint32_t parityBit, std::uint32_t stopBits,
                      std::uint32_t ctsFlowControl) {
  SerialOptions o;
  o.bitRate = bitRate;
  o.dataBits = dataBits;
  o.parityBit = parityBit;
  o.stopBits = stopBits;
  o.ctsFlowControl = ctsFlowControl;
  return o;
}

// What a driver may hand over: an earlier user's two stop bits, no XON/XOFF
// characters, a DTR handshake, and every other flag the wrong way round.
DCB earlierUsersState() {
  DCB line{};
  line.DCBlength = sizeof line;
  line.BaudRate = 115200;
  line.ByteSize = 8;
  line.Parity = MARKPARITY;
  line.fParity = TRUE;
  line.StopBits = TWOSTOPBITS;
  line.fBinary = FALSE;
  line.fErrorChar = TRUE;
  line.fNull = TRUE;
  line.fAbortOnError = TRUE;
  line.fOutxDsrFlow = TRUE;
  line.fDsrSensitivity = TRUE;
  line.fOutxCtsFlow = TRUE;
  line.fRtsControl = RTS_CONTROL_TOGGLE;
  line.fOutX = TRUE;
  line.fInX = FALSE;
  line.XonChar = 0;
  line.XoffChar = 0;
  line.XonLim = 10;
  line.XoffLim = 10;
  line.fDtrControl = DTR_CONTROL_HANDSHAKE;
  line.fTXContinueOnXoff = FALSE;
  line.ErrorChar = '?';
  line.EofChar = 0x1A;
  line.EvtChar = '\n';
  return line;
}

TEST(CommState, StopBitsAreWhatTheUartCanSendWithTheDataBits) {
  struct Case {
    std::uint32_t stopBits;
    std::uint32_t dataBits;
    BYTE expected;
  };
  const Case cases[] = {
      {0, 5, ONESTOPBIT},   {0, 6, ONESTOPBIT},   {0, 7, ONESTOPBIT},   {0, 8, ONESTOPBIT},
      // One and a half (the page's default): only with 5 data bits.
      {1, 5, ONE5STOPBITS}, {1, 6, TWOSTOPBITS},  {1, 7, TWOSTOPBITS},  {1, 8, TWOSTOPBITS},
      // Two: not with 5 data bits.
      {2, 5, ONE5STOPBITS}, {2, 6, TWOSTOPBITS},  {2, 7, TWOSTOPBITS},  {2, 8, TWOSTOPBITS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("stopBits " + std::to_string(c.stopBits) + ", dataBits " + std::to_string(c.dataBits));
    const DCB line = commStateFor(earlierUsersState(), options(9600, c.dataBits, 0, c.stopBits, 0), 4096);
    EXPECT_EQ(line.StopBits, c.expected);
    EXPECT_EQ(line.ByteSize, c.dataBits);
  }
}

TEST(CommState, FlowControlAndItsCharacters) {
  struct Case {
    std::uint32_t ctsFlowControl;
    bool software;
    bool cts;
    DWORD rts;
  };
  const Case cases[] = {
      {0, false, false, RTS_CONTROL_ENABLE},
      {1, true, false, RTS_CONTROL_ENABLE},
      {2, false, true, RTS_CONTROL_HANDSHAKE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("ctsFlowControl " + std::to_string(c.ctsFlowControl));
    const DCB line = commStateFor(earlierUsersState(), options(9600, 8, 0, 0, c.ctsFlowControl), 4096);
    EXPECT_EQ(line.fOutX != 0, c.software);
    EXPECT_EQ(line.fInX != 0, c.software);
    EXPECT_EQ(line.fOutxCtsFlow != 0, c.cts);
    EXPECT_EQ(line.fRtsControl, c.rts);
    EXPECT_EQ(line.fOutxDsrFlow, 0u);
    EXPECT_EQ(line.fDsrSensitivity, 0u);
    // An XOFF the driver sends stops the far end, not the host's writes.
    EXPECT_EQ(line.fTXContinueOnXoff, 1u);
    EXPECT_EQ(line.fDtrControl, static_cast<DWORD>(DTR_CONTROL_ENABLE));
    // Always DC1 and DC3: the driver refuses equal characters even while
    // software flow control is off.
    EXPECT_EQ(line.XonChar, 0x11);
    EXPECT_EQ(line.XoffChar, 0x13);
  }
}

TEST(CommState, RateDataBitsParityAndRawMode) {
  struct Case {
    SerialOptions options;
    BYTE parity;
  };
  const Case cases[] = {
      {options(9600, 8, 0, 1, 1), NOPARITY},  // the page's defaults
      {options(115200, 7, 2, 0, 0), EVENPARITY},
      {options(250000, 5, 1, 2, 2), ODDPARITY},
      {options(31250, 6, 0, 0, 0), NOPARITY},
      {options(1, 8, 0, 0, 0), NOPARITY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("bitRate " + std::to_string(c.options.bitRate));
    const DCB before = earlierUsersState();
    const DCB line = commStateFor(before, c.options, 4096);
    EXPECT_EQ(line.DCBlength, sizeof(DCB));
    EXPECT_EQ(line.BaudRate, c.options.bitRate);
    EXPECT_EQ(line.ByteSize, c.options.dataBits);
    EXPECT_EQ(line.Parity, c.parity);
    EXPECT_EQ(line.fParity != 0, c.parity != NOPARITY);
    EXPECT_EQ(line.fBinary, 1u);
    EXPECT_EQ(line.fErrorChar, 0u);
    EXPECT_EQ(line.fNull, 0u);
    EXPECT_EQ(line.fAbortOnError, 0u);
    // Nothing of the earlier user's is left: DTR raised, not handshaken (the
    // driver would refuse serial_set_signals' DTR), no characters of its own.
    EXPECT_EQ(line.fDtrControl, static_cast<DWORD>(DTR_CONTROL_ENABLE));
    EXPECT_EQ(line.fTXContinueOnXoff, 1u);
    EXPECT_EQ(line.ErrorChar, 0);
    EXPECT_EQ(line.EofChar, 0);
    EXPECT_EQ(line.EvtChar, 0);
  }
}

TEST(CommState, FlowLimitsFitTheDriversInputBuffer) {
  struct Case {
    DWORD inputQueue;
    WORD xonLimit;
    WORD xoffLimit;
  };
  const Case cases[] = {
      {4096, 2048, 512},
      {1024, 512, 128},
      {16, 8, 2},
      {1u << 20, 0xFFFF, 0xFFFF},  // a WORD each
      // A driver that does not give its buffer's size keeps its own limits.
      {0, 10, 10},
      {8, 10, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("input queue " + std::to_string(c.inputQueue));
    const DCB line = commStateFor(earlierUsersState(), options(9600, 8, 0, 1, 1), c.inputQueue);
    EXPECT_EQ(line.XonLim, c.xonLimit);
    EXPECT_EQ(line.XoffLim, c.xoffLimit);
  }
}

TEST(CommState, ReadBackFailsWhereTheBytesOrTheirFlowWouldDiffer) {
  const DCB wanted = commStateFor(earlierUsersState(), options(9600, 8, 0, 1, 1), 4096);
  const DCB wantedHardware = commStateFor(earlierUsersState(), options(9600, 8, 0, 0, 2), 4096);
  const DCB wantedFive = commStateFor(earlierUsersState(), options(9600, 5, 2, 2, 0), 4096);
  const DCB wantedFast = commStateFor(earlierUsersState(), options(250000, 8, 0, 0, 0), 4096);
  struct Case {
    const char* what;
    const DCB& wanted;
    void (*change)(DCB&);
    const char* expected;
  };
  const Case cases[] = {
      {"as set", wanted, [](DCB&) {}, nullptr},
      // What Wine reads back of records it did take.
      {"limits of the driver's own", wanted, [](DCB& got) { got.XonLim = got.XoffLim = 10; }, nullptr},
      {"RTS handshake read as on", wantedHardware, [](DCB& got) { got.fRtsControl = RTS_CONTROL_ENABLE; }, nullptr},
      {"one and a half read as two", wantedFive, [](DCB& got) { got.StopBits = TWOSTOPBITS; }, nullptr},
      // What a pseudo-terminal behind Wine keeps of its own.
      {"8 data bits kept", wantedFive, [](DCB& got) { got.ByteSize = 8; }, "data bits"},
      {"no parity kept", wantedFive, [](DCB& got) { got.Parity = NOPARITY; }, "parity"},
      {"both kept: parity named first", wantedFive,
       [](DCB& got) {
         got.ByteSize = 8;
         got.Parity = NOPARITY;
       },
       "parity"},
      {"250000 read as 38400", wantedFast, [](DCB& got) { got.BaudRate = 38400; }, "bit rate"},
      {"250000 read as the rate the UART achieves", wantedFast, [](DCB& got) { got.BaudRate = 250400; }, nullptr},
      {"one stop bit kept", wanted, [](DCB& got) { got.StopBits = ONESTOPBIT; }, "stop bits"},
      {"no CTS flow", wantedHardware, [](DCB& got) { got.fOutxCtsFlow = FALSE; }, "flow control"},
      {"no XOFF sent", wanted, [](DCB& got) { got.fInX = FALSE; }, "flow control"},
      {"XON character lost", wanted, [](DCB& got) { got.XonChar = 0; }, "flow control characters"},
      {"characters without software flow", wantedHardware, [](DCB& got) { got.XoffChar = 0; }, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DCB got = c.wanted;
    c.change(got);
    const char* notKept = commStateNotKept(c.wanted, got);
    EXPECT_EQ(std::string(notKept != nullptr ? notKept : "<kept>"),
              std::string(c.expected != nullptr ? c.expected : "<kept>"));
  }
}

// A driver may read back the rate its UART achieves; within 2 % the bytes
// still arrive as sent.
TEST(CommState, ABitRateCloseToTheOneAskedForIsKept) {
  struct Case {
    DWORD wanted;
    DWORD got;
    bool kept;
  };
  const Case cases[] = {
      {115200, 115200, true},   {115200, 115384, true},  {115200, 117504, true},  {115200, 117505, false},
      {115200, 112896, true},   {115200, 112895, false}, {250000, 38400, false},  {9600, 9615, true},
      {3000000, 3000000, true}, {1, 1, true},            {1, 2, false},           {4294967295u, 4294967295u, true},
      {4294967295u, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.wanted) + " read back as " + std::to_string(c.got));
    EXPECT_EQ(closeEnoughBitRate(c.wanted, c.got), c.kept);
  }
}

}  // namespace
