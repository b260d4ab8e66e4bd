#pragma once
// The serial port object as the host uses it: its notifications go to two
// callables, which "serial_open_raw" binds to the host's events "serialError"
// and "serialRecv". A notification whose callable is empty does nothing.
//
// The callables are set on the main thread before the first read or write is
// started. errorHandler is called on the port's I/O thread, recvHandler where
// the port receives (on Linux a thread of its own; see SerialReceiver).

#include <cstddef>
#include <string>

#include <boost/function.hpp>

#include "serial/serial_device_core.h"

class KorvaneSerialDeviceNMH : public KorvaneSerialDeviceCore {
 public:
  typedef boost::function<void(const std::string&)> Notification;
  typedef boost::function<void(const unsigned char*, std::size_t)> BytesNotification;

  KorvaneSerialDeviceNMH() = default;
  // Ends the I/O thread while both callables still exist. Destruction is the
  // host's end: no events then.
  ~KorvaneSerialDeviceNMH() override { close(DropReport::logOnly); }

  Notification errorHandler;
  BytesNotification recvHandler;

 protected:
  void onError(const std::string& text) override {
    if (errorHandler) errorHandler(text);
  }
  void onRecv(const unsigned char* bytes, std::size_t count) override {
    if (recvHandler) recvHandler(bytes, count);
  }
};
