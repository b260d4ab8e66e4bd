#pragma once
// FAKE of the HID access layer, for unit tests of the device object only:
// it shows what no real device can be made to do (a layer answering more
// bytes than asked, a write the device refuses while reads still work).
// Never linked into the product. One scripted device at a time.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

typedef std::vector<std::uint8_t> Bytes;

struct FakeReadCall {
  std::size_t length;
  int timeoutMs;  // -1: hid_read in blocking mode
};

struct FakeHidDevice {
  std::string path = "/dev/fake-hidraw0";
  Bytes descriptor;  // the interface's report descriptor; none by default
  bool openable = true;
  int openCount = 0;
  bool open = false;
  bool blocking = true;

  std::deque<Bytes> inputReports;  // waiting reports
  int readFailureAfter = -1;       // reads that succeed before reads fail; -1 never
  int extraReadBytes = 0;          // added to every positive read count
  std::vector<FakeReadCall> readCalls;

  std::optional<int> sendResult;   // unset: the length sent
  std::vector<Bytes> written;
  std::vector<Bytes> featuresSent;

  Bytes featureAnswer;             // copied after the report number byte
  std::optional<int> featureResult;  // unset: the bytes placed
};

// The device the fake layer serves; reset by each test.
FakeHidDevice& fakeHidDevice();
void resetFakeHidDevice();
