#pragma once
// The six line settings of a serial port, and how a "serial_open_raw" request
// spells them.

#include <cstdint>

#include <json/value.h>

// Field order and defaults are part of the protocol. `parityBit`,
// `ctsFlowControl` and `stopBits` are positions in a list, not counts:
//   parityBit       0 none, 1 odd, 2 even
//   ctsFlowControl  0 none, 1 software (XON/XOFF), 2 hardware (RTS/CTS)
//   stopBits        0 one, 1 one and a half, 2 two
// so the defaults are software flow control and one and a half stop bits.
struct SerialOptions {
  std::uint32_t bufferSize = 4096;  // bytes; only ever raises the read size
  std::uint32_t bitRate = 9600;     // bits per second; the driver judges
  std::uint32_t parityBit = 0;
  std::uint32_t dataBits = 8;       // 5 to 8
  std::uint32_t ctsFlowControl = 1;
  std::uint32_t stopBits = 1;
};

// Reads the options object (element 2 of the call). Anything but an object
// with members keeps every default; a member that is null, [] or {} keeps its
// field's default. Keys are read in the order bufferSize, bitRate, dataBits,
// parityBit, stopBits, ctsFlowControl, each by the unsigned conversion; the
// first value that does not convert throws ConversionError. Values are not
// range-checked here: the port does that when it applies them.
SerialOptions readSerialOptions(const Json::Value& options);
