#include "serial/serial_device_core.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

#include <boost/asio/placeholders.hpp>
#include <boost/asio/post.hpp>
#include <boost/bind/bind.hpp>
#include <boost/system/system_error.hpp>

#include "channel/payload_text.h"
#include "codec/base64.h"
#include "platform/device_lock_table.h"
#include "channel/log.h"
#include "serial/serial_line.h"

// How a removal of the device (port_removal.h), told on a thread of the
// platform's, reaches the port: a step posted to the I/O thread, which alone
// closes the port, and a wait for that close.
struct KorvaneSerialDeviceCore::RemovalLink {
  // How long the removal waits for the port to close. The system waits for
  // its answer, and a port left open makes the removal fail.
  static constexpr std::chrono::milliseconds kCloseWait{3000};

  std::mutex mutex;
  std::condition_variable closed;
  KorvaneSerialDeviceCore* port = nullptr;  // null once the port is closed

  void closeForRemoval(const std::string& reason) {
    std::unique_lock<std::mutex> lock(mutex);
    if (port == nullptr) return;
    KorvaneSerialDeviceCore* const open = port;
    boost::asio::post(open->ioService, [open, reason] { open->failForRemoval(reason); });
    closed.wait_for(lock, kCloseWait, [this] { return port == nullptr; });
  }

  void portClosed() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      port = nullptr;
    }
    closed.notify_all();
  }
};

namespace {

// 0 bit/s is no rate: a termios line takes it (B0) as "hang up", which drops
// DTR and resets many boards.
void checkOptionRanges(const SerialOptions& options) {
  if (options.bitRate == 0) throw std::out_of_range("invalid baud_rate value");
  if (options.parityBit > 2) throw std::out_of_range("invalid parity value");
  if (options.dataBits < 5 || options.dataBits > 8) throw std::out_of_range("invalid character_size value");
  if (options.ctsFlowControl > 2) throw std::out_of_range("invalid flow_control value");
  if (options.stopBits > 2) throw std::out_of_range("invalid stop_bits value");
}

int millisecondsUntil(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

KorvaneSerialDeviceCore::KorvaneSerialDeviceCore()
    : work(ioService),
      port(serialPortService(ioService)),
      writer(ioService, port),
      closeTimer(ioService) {}

KorvaneSerialDeviceCore::~KorvaneSerialDeviceCore() { close(DropReport::logOnly); }

bool KorvaneSerialDeviceCore::open(std::string name, const DeviceInUseCheck& inUse) {
  if (port.is_open() || ioThread.joinable()) return false;  // never opened twice
  SerialDeviceOpening opening = openSerialDevice(name, inUse);
  return openOpened(std::move(name), std::move(opening));
}

bool KorvaneSerialDeviceCore::openOpened(std::string name, SerialDeviceOpening opening) {
  if (port.is_open() || ioThread.joinable()) return false;
  if (!opening.ok()) {
    refuseOpen(name, opening.error);
    return false;
  }
  boost::system::error_code error;
  port.assign(opening.handle(), error);
  if (error) {
    refuseOpen(name, "open: " + error.message());
    return false;
  }
  opening.release();
  portOpen = true;
  portName = name;
  openedDeviceId = opening.deviceId;
  removalLink = std::make_shared<RemovalLink>();
  removalLink->port = this;
  const std::shared_ptr<RemovalLink> link = removalLink;
  removalWatch =
      watchPortRemoval(port.native_handle(), [link](const std::string& reason) { link->closeForRemoval(reason); });
  try {
    receiver = std::make_unique<SerialReceiver>(
        ioService, port, opening.receiveHandle(),
        [this](const unsigned char* bytes, std::size_t count) { return handOnReceived(bytes, count); },
        [this](const boost::system::error_code& failure) { handleClose(failure); });
    opening.releaseReceiveHandle();  // the receiver's now
    ioThread = std::thread(&KorvaneSerialDeviceCore::runService, this);
  } catch (const std::exception& e) {  // std::system_error: out of threads
    receiver.reset();
    closePort();
    portName.clear();
    openedDeviceId.clear();
    refuseOpen(name, std::string("cannot start the port's I/O thread: ") + e.what());
    return false;
  }
  return true;
}

void KorvaneSerialDeviceCore::refuseOpen(const std::string& name, const std::string& reason) {
  logRecord("Cannot open serial port " + printableText(name) + ": " + reason);
  onError(reason);
}

bool KorvaneSerialDeviceCore::applyOptions(const SerialOptions& options) {
  readSize = std::max<std::uint32_t>(options.bufferSize, kReadBufferSize);
  if (!isOpen()) return false;
  checkOptionRanges(options);
  // No read or write is pending before recvStart and send, so the I/O thread
  // does not touch the port while the main thread sets it up.
  applyLineSettings(port, options);
  return true;
}

void KorvaneSerialDeviceCore::recvStart() {
  ioService.post(boost::bind(&KorvaneSerialDeviceCore::startRead, this));
}

void KorvaneSerialDeviceCore::send(const char* text, std::size_t size) {
  if (size > static_cast<std::size_t>(INT_MAX)) return;
  const int count = static_cast<int>(size);
  const int length = decodedPayloadLength(text, count);
  if (length <= 0) return;
  const std::size_t bytes = static_cast<std::size_t>(length);
  // Counted before the memory is taken, not when the I/O thread gets to the
  // bytes: a page that sends faster than the port writes would otherwise
  // fill the service's queue without bound.
  if (!writeBudget.reserve(bytes)) {
    ioService.post(boost::bind(&KorvaneSerialDeviceCore::reportDropped, this, bytes));
    return;
  }
  std::vector<unsigned char> decoded;
  try {
    decoded.resize(bytes);
  } catch (const std::bad_alloc&) {
    writeBudget.release(bytes);
    logRecord("ERROR: unbase64 could not allocate enough memory.");
    logRecord("I must stop because I could not get enough");
    return;
  }
  // Decoded straight into the bytes that wait in the queue: no copy.
  unbase64Into(text, count, decoded.data(), length);
  ReservedBytes reserved(std::move(decoded), writeBudget);
  boost::asio::post(ioService, [this, reserved = std::move(reserved)]() mutable { queueWrite(reserved); });
}

void KorvaneSerialDeviceCore::beginClose(DropReport report) {
  if (closeStarted || !ioThread.joinable()) return;
  closeStarted = true;
  reportDrops = (report == DropReport::notify);
  // Queued behind every send, so the close step finds all of them queued. It
  // stops the service itself once done; a stop from here could overtake it.
  ioService.post(boost::bind(&KorvaneSerialDeviceCore::closeStep, this));
}

void KorvaneSerialDeviceCore::close(DropReport report) {
  beginClose(report);
  if (ioThread.joinable()) ioThread.join();
  receiver.reset();  // stopped by the close step, or stopped and waited for here
  closePort();  // the threads are gone: nothing else touches the port
  if (!portName.empty() && !lockReleased) {
    KorvaneDevicePluginCore::unlockDevice(portName);
    lockReleased = true;
  }
}

bool KorvaneSerialDeviceCore::setSignals(const ControlSignals& signals) {
  const std::string failure = runOnIoThread([this, &signals] {
    return port.is_open() ? setControlSignals(port, signals) : std::string("the port is not open");
  });
  if (failure.empty()) return true;
  logRecord("Cannot set the signals of serial port " + printableText(portName) + ": " + failure);
  return false;
}

bool KorvaneSerialDeviceCore::readSignals(ModemStatus& status) {
  const std::string failure = runOnIoThread([this, &status] {
    return port.is_open() ? readModemStatus(port, status) : std::string("the port is not open");
  });
  if (failure.empty()) return true;
  logRecord("Cannot read the signals of serial port " + printableText(portName) + ": " + failure);
  return false;
}

std::string KorvaneSerialDeviceCore::runOnIoThread(const std::function<std::string()>& step) {
  // Once a close has begun the service may stop before a step posted now
  // could run; the port is not open for the page any more anyway.
  if (closeStarted || !ioThread.joinable()) return "the port is not open";
  std::promise<std::string> outcome;
  std::future<std::string> answer = outcome.get_future();
  boost::asio::post(ioService, [&step, &outcome] {
    try {
      outcome.set_value(step());
    } catch (const std::exception& e) {
      outcome.set_value(e.what());
    } catch (...) {
      outcome.set_value("unknown error");
    }
  });
  return answer.get();
}

void KorvaneSerialDeviceCore::runService() {
  for (;;) {
    try {
      ioService.run();
      return;
    } catch (const std::exception& e) {
      // A notification that throws must not end the process; the service
      // carries on with its other steps. A close that was cut short ends
      // here, or close() would wait for ever.
      logRecord("Serial port " + portName + ": I/O step failed: " + e.what());
      if (closing) {
        closePort();
        return;
      }
    }
  }
}

void KorvaneSerialDeviceCore::startRead() {
  if (closing) return;
  // A port that has failed answers a new receive loop with a failed read.
  if (!port.is_open()) {
    handleClose(boost::asio::error::bad_descriptor);
    return;
  }
  receiver->start(std::min<std::size_t>(readSize, kReadBufferSize));
}

// On the receiver's thread.
bool KorvaneSerialDeviceCore::handOnReceived(const unsigned char* bytes, std::size_t count) {
  std::string failure;
  try {
    onRecv(bytes, count);
    return true;
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown error";
  }
  // The bytes are gone from the driver and never reached the page: a receive
  // loop that just stopped here would lose every later byte too, without a
  // word. (Out of memory, even the report may fail; reading stops anyway.)
  try {
    const std::string text =
        "Received bytes not passed on: " + std::to_string(count) + " bytes lost (" + failure + ")";
    logRecord("Serial port " + portName + ": " + text);
    boost::asio::post(ioService, [this, text] {
      // A port closed meanwhile has been reported already, or is closing.
      if (!closing && port.is_open()) failPort(text);
    });
  } catch (...) {
  }
  return false;
}

void KorvaneSerialDeviceCore::stopReceiving() {
  if (receiver) receiver->stop();
}

void KorvaneSerialDeviceCore::reportDropped(std::size_t bytes) {
  const std::string text = "Write queue full: " + std::to_string(bytes) + " bytes dropped";
  logRecord("Serial port " + portName + ": " + text);
  onError(text);
}

void KorvaneSerialDeviceCore::queueWrite(ReservedBytes& bytes) {
  if (writeQueue.size() >= kMaxQueuedWrites) {
    reportDropped(bytes.size());
    return;
  }
  writeQueue.push_back(std::move(bytes));
  if (!writing) startWrite();
}

void KorvaneSerialDeviceCore::startWrite() {
  writing = true;
  writeCancelledByHost = false;
  const std::vector<unsigned char>& bytes = writeQueue.front().bytes();
  writer.write(bytes.data(), bytes.size(),
               [this](const boost::system::error_code& error, std::size_t written) { handleWrite(error, written); });
}

void KorvaneSerialDeviceCore::handleWrite(const boost::system::error_code& error, std::size_t written) {
  writing = false;
  if (writeQueue.empty()) {
    continueWriting();  // nothing left to account for; a close may be waiting
    return;
  }
  if (frontAbandoned) {
    frontAbandoned = false;
    writeQueue.pop_front();
  } else if (error == boost::asio::error::operation_aborted && writeCancelledByHost) {
    // Cut off at the close deadline, part of it perhaps written.
    noteUnsent(writeQueue.front().size() - std::min(written, writeQueue.front().size()));
    writeQueue.pop_front();
  } else if (error) {
    // An abort among them that the host did not ask for: a USB serial
    // adapter's driver aborts pending writes when the adapter is pulled out.
    // The port is closed from here on: nothing queued can be written, and
    // each later send is reported on its own instead of waiting forever.
    writeQueue.clear();
    handleClose(error);
  } else {
    writeQueue.pop_front();
  }
  continueWriting();
}

void KorvaneSerialDeviceCore::continueWriting() {
  if (closing && (closeDeadlinePassed || writeQueue.empty() || !port.is_open())) {
    finishClose();
  } else if (!writeQueue.empty()) {
    startWrite();
  }
}

// A read or write failed. The host's own cancels never get here (the
// receiver is stopped before them, a write's is recorded), so an abort is a
// driver's: its text would say "aborted" where the device is gone, so the
// line is asked, and its own error told when it has one.
void KorvaneSerialDeviceCore::handleClose(const boost::system::error_code& error) {
  if (error == boost::asio::error::operation_aborted && port.is_open()) {
    if (const boost::system::error_code gone = probeLine(port)) return failPort(gone.message());
  }
  failPort(error.message());
}

// Closed before the report, so a page that hears of the failure already finds
// the port closed when it asks.
void KorvaneSerialDeviceCore::failPort(const std::string& text) {
  stopReceiving();
  dropQueuedWrites();
  closePort();
  onError(text);
}

void KorvaneSerialDeviceCore::dropQueuedWrites() {
  const std::size_t counted = frontAbandoned ? 1 : 0;
  if (writeQueue.size() <= counted) return;
  logRecord("Serial port " + portName + " closed with " + std::to_string(writeQueue.size() - counted) +
            " writes still queued");
  // A write in progress still uses its bytes until its handler runs.
  if (writing) {
    writeQueue.erase(writeQueue.begin() + 1, writeQueue.end());
    frontAbandoned = true;
  } else {
    writeQueue.clear();
  }
}

void KorvaneSerialDeviceCore::closeStep() {
  closing = true;
  stopReceiving();
  closeDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCloseDeadlineMs);
  if (!port.is_open() || writeQueue.empty()) {
    finishClose();
    return;
  }
  // The writes go on; the last one to complete, or the deadline, ends the close.
  closeTimer.expires_at(closeDeadline);
  closeTimer.async_wait(boost::bind(&KorvaneSerialDeviceCore::handleCloseDeadline, this,
                                    boost::asio::placeholders::error));
}

void KorvaneSerialDeviceCore::handleCloseDeadline(const boost::system::error_code& error) {
  if (error == boost::asio::error::operation_aborted || closeFinished) return;
  closeDeadlinePassed = true;
  if (writing) {
    // The write in progress ends as cancelled and finishes the close.
    cancelWrite();
    return;
  }
  finishClose();
}

void KorvaneSerialDeviceCore::cancelWrite() {
  writeCancelledByHost = true;
  writer.cancel();
}

void KorvaneSerialDeviceCore::noteUnsent(std::size_t bytes) {
  unsentBytes += bytes;
  ++unsentWrites;
}

void KorvaneSerialDeviceCore::finishClose() {
  if (closeFinished) return;
  // A write whose completion has not come yet may still be using the bytes
  // of the front element, and on Windows it may even still succeed:
  // CancelIoEx cannot take back a transfer the driver has finished, so a
  // write cancelled by a close can report every byte written. Its handler
  // finishes the close. (Releasing its bytes here, and popping the queue that
  // the close had emptied when it came, corrupted the heap under Wine.)
  if (writing) {
    if (port.is_open()) cancelWrite();
    return;
  }
  closeFinished = true;
  boost::system::error_code ignored;
  closeTimer.cancel(ignored);
  for (std::size_t i = frontAbandoned ? 1 : 0; i < writeQueue.size(); ++i) noteUnsent(writeQueue[i].size());
  writeQueue.clear();  // none of them is being written any more

  std::size_t discarded = 0;
  if (port.is_open()) discarded = drainOutput(port, millisecondsUntil(closeDeadline));
  if (discarded > 0) {
    logRecord("Serial port " + portName + " closed with " + std::to_string(discarded) + " bytes unsent");
  }
  if (unsentWrites > 0) {
    logRecord("Serial port " + portName + " closed with " + std::to_string(unsentWrites) + " writes still queued");
  }
  closePort();
  ioService.stop();
  // Last, so that a notification that throws cannot keep the service running.
  const std::size_t lost = unsentBytes + discarded;
  if (lost > 0 && reportDrops) onError("Closed with " + std::to_string(lost) + " bytes unsent");
}

void KorvaneSerialDeviceCore::failForRemoval(const std::string& reason) {
  if (closing || !port.is_open()) return;  // a close on its way closes it
  logRecord("Serial port " + portName + ": the system is removing its device");
  failPort(reason);
}

void KorvaneSerialDeviceCore::closePort() {
  if (!port.is_open()) return;
  if (removalWatch) removalWatch->release();  // before the handle closes
  releaseExclusive(port);
  // A pending read or write ends as cancelled; a read's end is not reported.
  // (Wine ends a read on a closed port with an error of its own, hence the
  // cancel before the close.)
  writeCancelledByHost = true;
  writer.release();
  boost::system::error_code ignored;
  port.cancel(ignored);
  port.close(ignored);
  portOpen = false;
  if (removalLink) removalLink->portClosed();
}
