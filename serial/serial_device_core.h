#pragma once
// One opened serial port with an I/O thread of its own. Bytes that arrive are
// handed to onRecv, one chunk per completed read and what else was waiting
// then (the host encodes them straight into the event's frame); base64 text
// given to send is decoded and written whole, in order; a failing read or
// write closes the port (the Failed state) and is reported to onError.
//
// Threads: every public operation runs on the main thread. The I/O thread
// runs the service's steps (writes, the close step, failures) and calls
// onError. onRecv runs where the port's SerialReceiver reads: on Linux its own
// thread, on Windows the I/O thread; never at the same time as a failure's
// onError, and never after it. After close() returns, nothing of the object
// runs elsewhere.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_service.hpp>
#include <boost/asio/serial_port.hpp>
#include <boost/asio/steady_timer.hpp>

#include "serial/modem_lines.h"
#include "serial/port_removal.h"
#include "serial/serial_device_open.h"
#include "serial/serial_options.h"
#include "serial/serial_receiver.h"
#include "serial/serial_writer.h"
#include "serial/write_budget.h"

class KorvaneSerialDeviceCore {
 public:
  static constexpr std::size_t kReadBufferSize = 8192;     // bytes per read, at most
  static constexpr std::size_t kMaxQueuedWrites = 1024;   // the one being written included
  // How long a close may spend writing out what is queued and letting the
  // driver send it. A browser kills its host about 2 s after it lets go.
  static constexpr int kCloseDeadlineMs = 250;

  // Whether a close tells onError what it had to drop (it always logs it).
  // Closing at the host's end sends no events.
  enum class DropReport { notify, logOnly };

  KorvaneSerialDeviceCore();
  // Closes as close(DropReport::logOnly) does. A derived class must close in
  // its own destructor, before its notification targets go.
  virtual ~KorvaneSerialDeviceCore();
  KorvaneSerialDeviceCore(const KorvaneSerialDeviceCore&) = delete;
  KorvaneSerialDeviceCore& operator=(const KorvaneSerialDeviceCore&) = delete;

  // Opens the port by the name a page gave, holds it exclusively and starts
  // the I/O thread; line settings are left as the driver has them. Only a
  // serial port for a page is opened (see openSerialDevice), and not one that
  // `inUse` says is open already under another name. On failure logs one
  // record, calls onError (on the calling thread) with the reason and answers
  // false.
  bool open(std::string name, const DeviceInUseCheck& inUse = DeviceInUseCheck());

  // Checks all six settings, then puts the line into raw mode and applies
  // them. False when the port is not open. A value outside its accepted set
  // throws std::out_of_range ("invalid baud_rate value" for 0, which would
  // hang the line up, "invalid parity value", "invalid character_size value",
  // "invalid flow_control value", "invalid stop_bits value", checked in that
  // order) before the line is touched; a setting the driver refuses throws
  // boost::system::system_error and leaves the earlier ones applied.
  bool applyOptions(const SerialOptions& options);

  // Starts the receive loop; does nothing while a read is pending. On a port
  // that has failed, the read fails at once and is reported.
  void recvStart();

  // Decodes base64 `text` and queues the bytes for writing. Text that decodes
  // to no bytes is ignored. Bytes beyond the port's or the process's budget
  // (WriteBudget), or beyond kMaxQueuedWrites, are dropped and reported to
  // onError. The outcome shows only through onError.
  void send(const char* text, std::size_t size);
  void send(const std::string& text) { send(text.data(), text.size()); }

  // Starts closing without waiting for it: what is queued is written out and
  // drained within kCloseDeadlineMs, then the port is closed; what could not
  // be sent is logged and, with DropReport::notify, reported to onError.
  // Reads are not handed on any more. Harmless when already closing or closed.
  void beginClose(DropReport report);
  // Closes as beginClose does, waits for the I/O thread to end and releases
  // the port's entry in the device lock table. Harmless when already closed.
  void close(DropReport report = DropReport::notify);

  // Sets the control signals given (see setControlSignals) and reads the modem
  // status lines, on the I/O thread, waiting for the outcome there: only that
  // thread closes the port when a read or write fails, so the descriptor
  // cannot be closed, or its number reused, under the call. False when the
  // port is not open (also after a failure) or the driver refused; each
  // refusal is logged with the reason.
  bool setSignals(const ControlSignals& signals);
  bool readSignals(ModemStatus& status);

  // Whether the port is open: false before open, after close and once a read
  // or write has failed.
  bool isOpen() const { return portOpen.load(); }

  const std::string& name() const { return portName; }
  // The identity of the opened device (see SerialDeviceOpening::deviceId);
  // empty until open succeeds.
  const std::string& deviceId() const { return openedDeviceId; }

 protected:
  // Opens as open() does, with a device that is open already (tests give
  // a FAKE line here). The port owns the handles from now on.
  bool openOpened(std::string name, SerialDeviceOpening opening);

  // I/O thread only (and onError from a failed open, on the caller's thread).
  virtual void onError(const std::string& text) = 0;
  // The bytes of one completed read; they stay valid only during the call.
  // The receiver's thread (see above).
  virtual void onRecv(const unsigned char* bytes, std::size_t count) = 0;

 private:
  void refuseOpen(const std::string& name, const std::string& reason);
  void runService();
  void startRead();
  bool handOnReceived(const unsigned char* bytes, std::size_t count);
  void stopReceiving();
  void reportDropped(std::size_t bytes);
  void queueWrite(ReservedBytes& bytes);
  void startWrite();
  void handleWrite(const boost::system::error_code& error, std::size_t written);
  void continueWriting();
  void handleClose(const boost::system::error_code& error);
  void failPort(const std::string& text);
  void dropQueuedWrites();
  void closeStep();
  void handleCloseDeadline(const boost::system::error_code& error);
  // Every cancel of a write by the host goes through here (or closePort),
  // so that the write's handler can tell its own cancel from a driver's.
  void cancelWrite();
  void noteUnsent(std::size_t bytes);
  void finishClose();
  void closePort();
  // A request of the system to remove the port's device (port_removal.h).
  // I/O thread.
  void failForRemoval(const std::string& reason);
  // Runs `step` on the I/O thread and returns its answer: the reason it
  // failed, "" when it did not.
  std::string runOnIoThread(const std::function<std::string()>& step);

  // Before the service: steps that never ran still hold reservations, and
  // give them back when the service destroys them.
  WriteBudget writeBudget;
  boost::asio::io_service ioService;
  boost::asio::io_service::work work;
  boost::asio::serial_port port;  // on serialPortService(ioService)
  SerialWriter writer;
  boost::asio::steady_timer closeTimer;
  std::string portName;
  std::string openedDeviceId;
  std::uint32_t readSize = 512;
  std::unique_ptr<SerialReceiver> receiver;  // while open; made before the I/O thread starts
  // While open: what a removal of the device closes the port through, and
  // what it waits on for the close. Shared with the platform's thread that
  // tells of the removal, which may still run once the port is gone.
  struct RemovalLink;
  std::shared_ptr<RemovalLink> removalLink;
  std::unique_ptr<PortRemovalWatch> removalWatch;
  std::deque<ReservedBytes> writeQueue;  // I/O thread only
  std::thread ioThread;

  std::atomic<bool> portOpen{false};  // read by isOpen on the main thread
  bool closeStarted = false;           // main thread only
  bool lockReleased = false;           // main thread only
  bool reportDrops = false;            // set before the close step is posted

  // I/O thread only.
  bool writing = false;          // the front of writeQueue is being written
  bool writeCancelledByHost = false;  // ...and the host has cancelled it
  bool frontAbandoned = false;   // ...but its port failed and it was counted then
  bool closing = false;
  bool closeDeadlinePassed = false;
  bool closeFinished = false;
  std::chrono::steady_clock::time_point closeDeadline;
  std::size_t unsentBytes = 0;   // of writes a close had to give up
  std::size_t unsentWrites = 0;
};
