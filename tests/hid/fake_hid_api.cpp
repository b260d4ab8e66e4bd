// FAKE hid_ operations: see fake_hid_api.h.

#include "fake_hid_api.h"

#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>

#include "hid/hid_api.h"
#include "hid/hid_platform.h"
#include "hid/report_descriptor.h"
#ifdef _WIN32
#include "hid/hid_device_win.h"
#else
#include "hid/hid_device_linux.h"
#endif

struct hid_device_ {
  FakeHidDevice* state;
};

namespace {
FakeHidDevice current;
hid_device_ handle{&current};

int takeReport(unsigned char* data, size_t length, int milliseconds) {
  FakeHidDevice& d = current;
  if (d.readFailureAfter == 0) return -1;
  if (d.readFailureAfter > 0) --d.readFailureAfter;
  if (d.inputReports.empty()) {
    // A real wait without limit on an empty queue would never return.
    if (milliseconds < 0) ADD_FAILURE() << "read would wait for ever";
    return 0;
  }
  const Bytes report = d.inputReports.front();
  d.inputReports.pop_front();
  const size_t count = std::min(length, report.size());
  std::copy(report.begin(), report.begin() + static_cast<std::ptrdiff_t>(count), data);
  return static_cast<int>(count) + (count > 0 ? d.extraReadBytes : 0);
}
}  // namespace

FakeHidDevice& fakeHidDevice() { return current; }
void resetFakeHidDevice() { current = FakeHidDevice(); }

extern "C" {

hid_device* hid_open_path(const char* path) {
  ++current.openCount;
  if (!current.openable || current.path != path) return nullptr;
  current.open = true;
  return &handle;
}

void hid_close(hid_device* device) {
  if (device != nullptr) device->state->open = false;
}

int hid_read_timeout(hid_device*, unsigned char* data, size_t length, int milliseconds) {
  current.readCalls.push_back({length, milliseconds});
  return takeReport(data, length, milliseconds);
}

int hid_read(hid_device* device, unsigned char* data, size_t length) {
  return hid_read_timeout(device, data, length, current.blocking ? -1 : 0);
}

int hid_set_nonblocking(hid_device*, int nonblock) {
  current.blocking = nonblock == 0;
  return 0;
}

int hid_write(hid_device*, const unsigned char* data, size_t length) {
  current.written.emplace_back(data, data + length);
  return current.sendResult.value_or(static_cast<int>(length));
}

int hid_send_feature_report(hid_device*, const unsigned char* data, size_t length) {
  current.featuresSent.emplace_back(data, data + length);
  return current.sendResult.value_or(static_cast<int>(length));
}

int hid_get_feature_report(hid_device*, unsigned char* data, size_t length) {
  const size_t count = std::min(length > 0 ? length - 1 : 0, current.featureAnswer.size());
  std::memcpy(data + 1, current.featureAnswer.data(), count);
  return current.featureResult.value_or(static_cast<int>(count + 1));
}

}  // extern "C"

bool readOpenHidReportLayout(hid_device*, HidReportLayout& layout) {
  layout = parseReportDescriptor(current.descriptor.data(), current.descriptor.size());
  return true;
}

bool readHidReportLayoutOfPath(const std::string& path, HidReportLayout& layout) {
  return path == current.path && readOpenHidReportLayout(&handle, layout);
}

int writeOutputReportExactly(hid_device* device, const unsigned char* data, std::size_t length) {
  return hid_write(device, data, length);
}

// The fake serves one device, always under the same identity, and the
// system never takes it away.
std::string openHidDeviceId(hid_device*) { return "fake:0"; }
bool hidDeviceRemoved(hid_device*) { return false; }

// The fake has no descriptor or handle to wait on: receiving is not part of
// the tests that use it (the device lab tests it on real hidraw nodes, the
// Wine suites on Wine's devices).
#ifdef _WIN32
std::shared_ptr<RemovableHandle> hidHandleOf(const hid_device*) { return nullptr; }
std::size_t hidInputReportLengthOf(const hid_device*) { return 0; }
std::optional<std::vector<unsigned char>> takePendingHidRead(hid_device*) { return std::nullopt; }
#else
int hidrawDescriptorOf(const hid_device*) { return -1; }
#endif
