#include "serial/serial_device_core.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <utility>

#include <boost/asio/placeholders.hpp>
#include <boost/asio/write.hpp>
#include <boost/bind/bind.hpp>
#include <boost/exception/diagnostic_information.hpp>
#include <boost/system/system_error.hpp>

#include "codec/base64.h"
#include "host/device_lock_table.h"
#include "host/log.h"
#include "serial/serial_line.h"
#include "serial/serial_port_list.h"

namespace {

// How long a close waits for bytes already handed to the driver to go out. A
// browser kills its host about 2 s after it lets go, so this stays short.
constexpr int kCloseDrainMs = 250;

// A driver may answer a data format it cannot do by keeping its own without
// failing the call (a pseudo-terminal stays at 8 data bits without parity as
// soon as the same call changes anything else, and a USB adapter may fall back
// to 8 data bits). Bytes framed otherwise than the page asked are wrong bytes,
// so such a setting counts as refused.
template <typename Option>
void expectTaken(boost::asio::serial_port& port, const Option& wanted, const char* what) {
  Option got;
  port.get_option(got);
  if (got.value() != wanted.value()) {
    throw boost::system::system_error(boost::asio::error::operation_not_supported,
                                      std::string("set_option: the driver did not take the ") + what);
  }
}

void checkOptionRanges(const SerialOptions& options) {
  if (options.parityBit > 2) throw std::out_of_range("invalid parity value");
  if (options.dataBits < 5 || options.dataBits > 8) throw std::out_of_range("invalid character_size value");
  if (options.ctsFlowControl > 2) throw std::out_of_range("invalid flow_control value");
  if (options.stopBits > 2) throw std::out_of_range("invalid stop_bits value");
}

}  // namespace

KorvaneSerialDeviceCore::KorvaneSerialDeviceCore() : work(ioService), port(ioService) {}

KorvaneSerialDeviceCore::~KorvaneSerialDeviceCore() { close(); }

bool KorvaneSerialDeviceCore::open(std::string name) {
  if (port.is_open() || ioThread.joinable()) return false;  // never opened twice
  if (!isTerminalDeviceNode(name)) {
    onError("open: Not a serial port: " + name);
    return false;
  }
  try {
    port.open(name);
  } catch (const boost::exception& e) {
    onError(boost::diagnostic_information(e));
    return false;
  }
  const boost::system::error_code held = holdExclusively(port);
  if (held) {
    boost::system::error_code ignored;
    port.close(ignored);
    onError("exclusive use refused: " + held.message());
    return false;
  }
  portOpen = true;
  portName = std::move(name);
  ioThread = std::thread(&KorvaneSerialDeviceCore::runService, this);
  return true;
}

bool KorvaneSerialDeviceCore::applyOptions(const SerialOptions& options) {
  readSize = std::max<std::uint32_t>(options.bufferSize, kReadBufferSize);
  if (!isOpen()) return false;
  checkOptionRanges(options);
  using boost::asio::serial_port_base;
  const serial_port_base::parity parity(static_cast<serial_port_base::parity::type>(options.parityBit));
  const serial_port_base::character_size characterSize(options.dataBits);
  const serial_port_base::flow_control flowControl(
      static_cast<serial_port_base::flow_control::type>(options.ctsFlowControl));
  const StopBitsSetting stopBits(static_cast<serial_port_base::stop_bits::type>(options.stopBits));

  // No read or write is pending before recvStart and send, so the I/O thread
  // does not touch the port while the main thread sets it up.
  setBitRate(port, options.bitRate);
  port.set_option(parity);
  expectTaken(port, parity, "parity");
  port.set_option(characterSize);
  expectTaken(port, characterSize, "data bits");
  port.set_option(flowControl);
  port.set_option(stopBits);
  return true;
}

void KorvaneSerialDeviceCore::recvStart() {
  ioService.post(boost::bind(&KorvaneSerialDeviceCore::startRead, this));
}

void KorvaneSerialDeviceCore::send(const std::string& text) {
  if (text.size() > static_cast<std::size_t>(INT_MAX)) return;
  int length = 0;
  unsigned char* decoded = unbase64(text.data(), static_cast<int>(text.size()), &length);
  if (decoded != nullptr && length > 0) {
    Bytes bytes(decoded, decoded + length);
    ioService.post([this, bytes = std::move(bytes)]() mutable { queueWrite(bytes); });
  }
  std::free(decoded);
}

void KorvaneSerialDeviceCore::close() {
  if (ioThread.joinable()) {
    // The close step stops the service itself, so it always runs before the
    // thread ends; a stop from here could overtake it.
    ioService.post(boost::bind(&KorvaneSerialDeviceCore::closeStep, this));
    ioThread.join();
  }
  closePort(true);  // the thread is gone: nothing else touches the port
  if (!portName.empty()) KorvaneDevicePluginCore::unlockDevice(portName);
}

void KorvaneSerialDeviceCore::runService() {
  for (;;) {
    try {
      ioService.run();
      return;
    } catch (const std::exception& e) {
      // A notification that throws must not end the process; the service
      // carries on with its other steps.
      logRecord("Serial port " + portName + ": I/O step failed: " + e.what());
    }
  }
}

void KorvaneSerialDeviceCore::startRead() {
  if (readPending) return;
  readPending = true;
  const std::size_t size = std::min<std::size_t>(readSize, kReadBufferSize);
  port.async_read_some(boost::asio::buffer(readBuffer, size),
                       boost::bind(&KorvaneSerialDeviceCore::handleRead, this, boost::asio::placeholders::error,
                                   boost::asio::placeholders::bytes_transferred));
}

void KorvaneSerialDeviceCore::handleRead(const boost::system::error_code& error, std::size_t count) {
  readPending = false;
  if (error) {
    handleClose(error);
    return;
  }
  onRecv(base64Text(readBuffer, count));
  // Only now: the buffer is free again, and events keep the order of the bytes.
  startRead();
}

void KorvaneSerialDeviceCore::queueWrite(Bytes& bytes) {
  if (writeQueue.size() >= kMaxQueuedWrites) {
    const std::string text = "Write queue full: " + std::to_string(bytes.size()) + " bytes dropped";
    logRecord("Serial port " + portName + ": " + text);
    onError(text);
    return;
  }
  writeQueue.push_back(std::move(bytes));
  if (writeQueue.size() == 1) startWrite();
}

void KorvaneSerialDeviceCore::startWrite() {
  boost::asio::async_write(port, boost::asio::buffer(writeQueue.front()),
                           boost::bind(&KorvaneSerialDeviceCore::handleWrite, this, boost::asio::placeholders::error));
}

void KorvaneSerialDeviceCore::handleWrite(const boost::system::error_code& error) {
  if (error) {
    // The port is closed from here on: nothing queued can be written, and
    // each later send is reported on its own instead of waiting forever.
    writeQueue.clear();
    handleClose(error);
    return;
  }
  writeQueue.pop_front();
  if (!writeQueue.empty()) startWrite();
}

void KorvaneSerialDeviceCore::handleClose(const boost::system::error_code& error) {
  if (error == boost::asio::error::operation_aborted) return;  // our own close
  // Closed before the report, so a page that hears of the failure already
  // finds the port closed when it asks.
  closePort(!error);
  if (error) onError(error.message());
}

void KorvaneSerialDeviceCore::closeStep() {
  handleClose(boost::system::error_code());
  ioService.stop();
}

void KorvaneSerialDeviceCore::closePort(bool drain) {
  if (!port.is_open()) return;
  if (drain) {
    const std::size_t discarded = drainOutput(port, kCloseDrainMs);
    if (discarded > 0) {
      logRecord("Serial port " + portName + " closed with " + std::to_string(discarded) + " bytes unsent");
    }
  }
  releaseExclusive(port);
  boost::system::error_code ignored;
  // Pending reads and writes end as cancelled, which is not reported. (Closing
  // alone does that on Linux; Wine ends a read on a closed port with an error
  // of its own.) On Windows the system works on a write's bytes in place
  // until its cancelled transfer has ended, which may be after the service
  // stopped: those bytes are kept as long as the service.
  port.cancel(ignored);
  port.close(ignored);
  if (!writeQueue.empty()) {
    logRecord("Serial port " + portName + " closed with " + std::to_string(writeQueue.size()) +
              " writes still queued");
    for (Bytes& bytes : writeQueue) cancelledWrites.push_back(std::move(bytes));
    writeQueue.clear();
  }
  portOpen = false;
}
