#pragma once
// The line record (DCB) a COM port gets for a page's options. It is built in
// one piece from the record the driver holds and applied with one
// SetCommState: set one option at a time, a record in between can be one the
// driver refuses (5 data bits while an earlier user's two stop bits are still
// set), and the port would fail to open for no fault of the options. Pure
// functions, so that every record is table-tested.

#include <windows.h>

#include <cstdint>

#include "serial/serial_options.h"

// The record for `options` (in their ranges: the port checked them), starting
// from `current` as GetCommState gave it. `inputQueueBytes` is the size of the
// driver's input buffer (GetCommProperties' dwCurrentRxQueue), 0 when the
// driver does not say.
//
// Stop bits: a UART sends one and a half stop bits only with 5 data bits,
// and the system's serial driver refuses ONE5STOPBITS with 6 to 8 data bits
// and TWOSTOPBITS with 5. Both "one and a half" and "two" therefore become
// the UART's longer stop: ONE5STOPBITS with 5 data bits, TWOSTOPBITS with 6
// to 8 (what a termios line does with its one "two stop bits" flag).
//
// Every flag of the record is the host's own, not the previous user's: raw
// bytes (no error, end-of-file or event character, NUL kept, no abort on
// error), DTR raised, the modem status lines not looked at, and the host's
// writes going on after an XOFF the driver sent.
DCB commStateFor(const DCB& current, const SerialOptions& options, DWORD inputQueueBytes);

// How far the bit rate a driver reads back may be from the one asked for, in
// parts per thousand: a driver may give the rate its UART achieves ("115384"
// for 115200), and an asynchronous line takes a few percent between its ends.
constexpr std::uint32_t kBitRateTolerancePerMille = 20;

// Whether `got` is the bit rate `wanted` within kBitRateTolerancePerMille.
bool closeEnoughBitRate(DWORD wanted, DWORD got);

// What of `wanted` the driver did not keep, going by `got` as GetCommState
// read it back after SetCommState: null when the framing of the bytes (bit
// rate within kBitRateTolerancePerMille, data bits, parity, one stop bit or
// more) and their flow control are
// as asked, else the name of the first setting that is not ("parity", "data
// bits", "bit rate", "stop bits", "flow control", "flow control characters"). A driver may take a record it cannot do without failing the call (a
// pseudo-terminal behind Wine keeps 8 data bits), and bytes framed otherwise
// than the page asked are wrong bytes.
const char* commStateNotKept(const DCB& wanted, const DCB& got);
