#pragma once
// What the port object needs of the platform's serial driver beyond Boost.Asio's
// portable calls: a raw line with the page's settings, releasing exclusive use
// of the port, and a bounded drain at close.
// Each function works on one open port and may run on any one thread at a time.

#include <cstddef>

#include <boost/asio/serial_port.hpp>
#include <boost/system/error_code.hpp>

#include "serial/serial_options.h"

// Puts the line into raw mode (bytes pass unchanged both ways: no echo, no
// line editing, no signal characters, no translation of line ends, the modem
// lines ignored) with `options`, which are in their ranges. A setting the
// driver refuses, or takes without keeping it where it shapes the bytes on
// the line, throws boost::system::system_error ("set_option: ..."); settings
// applied before it may stay applied.
void applyLineSettings(boost::asio::serial_port& port, const SerialOptions& options);

// Gives up the exclusive use that openSerialDevice took, so that the port
// opens for other programs again once it is closed.
void releaseExclusive(boost::asio::serial_port& port);

// Asks the driver for the line's state (ClearCommError on Windows, tcgetattr
// on POSIX systems): none when it answers, else its error, which says that
// the device behind the port is gone. What a port's transfers report does
// not always say so: a USB serial driver aborts them at an unplug as a
// cancel would, or completes reads with nothing.
boost::system::error_code probeLine(boost::asio::serial_port& port);

// Waits at most `maxWaitMs` milliseconds for the bytes already handed to the
// driver to leave the line, then discards what is left, so that closing never
// waits for a peer that holds the line stopped. Returns the bytes discarded.
std::size_t drainOutput(boost::asio::serial_port& port, int maxWaitMs);
