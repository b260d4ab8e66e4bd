// Fuzz target: the options of "serial_open_raw", from JSON text through
// readSerialOptions and the range checks to a real line. The options are
// applied to a pseudo-terminal that the target opens once as its port (a
// real tty driver, and nothing of the machine's own). Unconvertible values,
// values out of range and settings the driver refuses end in the exceptions
// the host turns into a false reply; anything else is a fault. Options that
// were taken must be what the line now holds.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include <boost/system/system_error.hpp>
#include <json/reader.h>
#include <json/value.h>

#include "channel/json_convert.h"
#include "serial/pseudo_terminal.h"
#include "serial/serial_device_nmh.h"
#include "serial/serial_options.h"

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "serial options: %s\n", what.c_str());
  std::abort();
}

// Parsed as the host parses a frame's text.
bool parseLikeTheHost(const std::uint8_t* data, std::size_t size, Json::Value& value) {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  const char* text = reinterpret_cast<const char*>(data);
  try {
    return reader->parse(text, text + size, &value, &errors);
  } catch (const std::exception&) {
    return false;  // nested too deeply
  }
}

void expectLineHolds(const std::string& tty, const SerialOptions& options) {
  const LineSettings line = readLineSettings(tty);
  if (line.outputBitRate != options.bitRate) fail("bit rate " + std::to_string(line.outputBitRate));
  if (line.dataBits != options.dataBits || line.parity != (options.parityBit != 0)) fail("data format");
  if (line.twoStopBits != (options.stopBits != 0)) fail("stop bits");
  if (line.softwareFlow != (options.ctsFlowControl == 1) || line.hardwareFlow != (options.ctsFlowControl == 2)) {
    fail("flow control");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static PseudoTerminal line;
  static KorvaneSerialDeviceNMH port;
  static const bool opened = port.open(line.slavePath());
  if (!opened) fail("cannot open the pseudo-terminal " + line.slavePath());

  Json::Value options;
  if (!parseLikeTheHost(data, size, options)) return 0;
  try {
    const SerialOptions read = readSerialOptions(options);
    if (port.applyOptions(read)) expectLineHolds(line.slavePath(), read);
  } catch (const ConversionError&) {
  } catch (const std::out_of_range&) {
  } catch (const boost::system::system_error&) {
  }
  return 0;
}
