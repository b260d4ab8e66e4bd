// Open devices on Linux: one hidraw node each. hidraw already frames reports:
// one read gives one input report, one write sends one output report, and
// feature reports go through HIDIOCSFEATURE / HIDIOCGFEATURE.

#include <errno.h>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "hid/hid_api.h"
#include "hid/hid_platform.h"
#include "hid/hid_device_linux.h"
#include "hid/hidraw_sysfs_linux.h"
#include "hid/report_buffers.h"
#include "hid/report_descriptor.h"
#include "platform/wide_text.h"
#include "channel/termination_linux.h"

struct hid_device_ {
  int fd = -1;
  dev_t deviceNumber = 0;
  bool blocking = true;
  std::size_t outputReportLength = 0;  // bytes, report number byte included
  std::size_t inputReportLength = 0;
  std::string syspath;                 // of the hidraw class device: where the strings are read
  bool hasError = false;
  std::wstring lastError;

  ~hid_device_() {
    if (fd >= 0) close(fd);
  }

  void recordError(const std::string& text) {
    lastError = wideFromUtf8(text);
    hasError = true;
  }
  void recordSystemError(int code) { recordError(std::strerror(code)); }
};

namespace {

const char* const kSysfsRoot = "/sys";

// Opens `path` only when it names a hidraw character device. The node is first
// held with O_PATH, which reaches no driver, and checked through sysfs; only
// then is that same inode opened for I/O, so a page cannot make the host open
// (and so act on) any other file or device.
int openHidrawNode(const char* path, std::string& syspath, dev_t& deviceNumber) {
  int held = open(path, O_PATH | O_CLOEXEC);
  if (held < 0) return -1;
  struct stat status {};
  int fd = -1;
  if (fstat(held, &status) == 0 && S_ISCHR(status.st_mode)) {
    syspath = hidrawSyspathOfDeviceNumber(kSysfsRoot, status.st_rdev);
    deviceNumber = status.st_rdev;
    if (!syspath.empty()) {
      std::string sameInode = "/proc/self/fd/" + std::to_string(held);
      fd = open(sameInode.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    }
  }
  close(held);
  return fd;
}

bool readDescriptor(int fd, hidraw_report_descriptor& descriptor) {
  int size = 0;
  if (ioctl(fd, HIDIOCGRDESCSIZE, &size) < 0) return false;
  descriptor.size = static_cast<__u32>(std::clamp(size, 0, HID_MAX_DESCRIPTOR_SIZE));
  return ioctl(fd, HIDIOCGRDESC, &descriptor) >= 0;
}

bool readReportLengths(hid_device& device) {
  hidraw_report_descriptor descriptor{};
  if (!readDescriptor(device.fd, descriptor)) return false;
  ReportDescriptorSummary summary = summarizeReportDescriptor(descriptor.value, descriptor.size);
  // The kernel refuses such descriptors itself; lengths from one that slipped
  // through would make hid_write pad to an absurd size.
  if (summary.reportTooLong) return false;
  device.inputReportLength = summary.inputReportLength;
  device.outputReportLength = summary.outputReportLength;
  return true;
}

// The sysfs path of the hidraw class device that `path` names; "" when it
// names no hidraw node. Nothing is opened for I/O.
std::string hidrawSyspathOfPath(const char* path) {
  const int held = open(path, O_PATH | O_CLOEXEC);
  if (held < 0) return std::string();
  struct stat status {};
  std::string syspath;
  if (fstat(held, &status) == 0 && S_ISCHR(status.st_mode)) {
    syspath = hidrawSyspathOfDeviceNumber(kSysfsRoot, status.st_rdev);
  }
  close(held);
  return syspath;
}

int resultOf(ssize_t count) { return static_cast<int>(count); }

// The feature ioctls carry the length in their request number, in a field of
// _IOC_SIZEBITS bits: a longer length would spill into the direction bits and
// make another request. Such reports are refused before any ioctl.
bool fitsFeatureRequest(hid_device* device, std::size_t length) {
  if (length <= _IOC_SIZEMASK) return true;
  device->recordSystemError(EMSGSIZE);
  return false;
}

int copyString(hid_device* device, const std::optional<std::string>& text, const char* what, wchar_t* string,
               std::size_t maxlen) {
  if (!text) {
    device->recordError(std::string("The device has no ") + what + " string");
    return -1;
  }
  if (!copyWideText(wideFromUtf8(*text), string, maxlen)) {
    device->recordError("No room for the string");
    return -1;
  }
  return 0;
}

bool readFacts(hid_device* device, HidInterfaceFacts& facts) {
  if (readHidrawFacts(device->syspath, facts)) return true;
  device->recordSystemError(ENODEV);
  return false;
}

}  // namespace

int hidrawDescriptorOf(const hid_device* device) { return device->fd; }

extern "C" {

hid_device* hid_open_path(const char* path) {
  if (path == nullptr || hid_init() != 0) return nullptr;
  auto* device = new hid_device;
  device->fd = openHidrawNode(path, device->syspath, device->deviceNumber);
  if (device->fd < 0 || !readReportLengths(*device)) {
    delete device;
    return nullptr;
  }
  return device;
}

void hid_close(hid_device* device) { delete device; }

int hid_set_nonblocking(hid_device* device, int nonblock) {
  device->blocking = (nonblock == 0);
  return 0;
}

int hid_read_timeout(hid_device* device, unsigned char* data, size_t length, int milliseconds) {
  // A report already waiting is taken at once, with one system call: the
  // descriptor is non-blocking, and a read that finds nothing says so.
  // hidraw gives unnumbered reports without the report number 0 and numbered
  // ones with theirs: the bytes are passed on as read. A report longer than
  // `length` is cut by the kernel, and the rest of it is dropped.
  const ssize_t waiting = read(device->fd, data, length);
  if (waiting >= 0) return resultOf(waiting);
  if (errno != EAGAIN && errno != EINTR) {
    // After an unplug read fails with EIO.
    device->recordSystemError(errno);
    return -1;
  }
  if (milliseconds == 0) return 0;
  // A read without timeout waits for a report that may never come; a
  // termination request (SIGTERM from the browser) must still end the host
  // promptly, so the wait watches for it too and the read then fails.
  pollfd waits[2] = {{device->fd, POLLIN, 0}, {terminationWaitDescriptor(), POLLIN, 0}};
  pollfd& ready = waits[0];
  int polled;
  do polled = poll(waits, 2, milliseconds < 0 ? -1 : milliseconds);
  while (polled < 0 && errno == EINTR);
  if (polled < 0) {
    device->recordSystemError(errno);
    return -1;
  }
  if (polled == 0) return 0;
  if (ready.revents == 0) {
    device->recordSystemError(EINTR);
    return -1;
  }
  ssize_t count = read(device->fd, data, length);
  if (count >= 0) return resultOf(count);
  if (errno == EAGAIN && !(ready.revents & (POLLERR | POLLHUP | POLLNVAL))) return 0;
  // After an unplug, poll says POLLERR | POLLHUP and read fails with EIO.
  device->recordSystemError(errno == EAGAIN ? ENODEV : errno);
  return -1;
}

int hid_read(hid_device* device, unsigned char* data, size_t length) {
  return hid_read_timeout(device, data, length, device->blocking ? -1 : 0);
}

int hid_write(hid_device* device, const unsigned char* data, size_t length) {
  std::vector<unsigned char> padding;
  data = paddedOutputReport(data, length, device->outputReportLength, padding);
  ssize_t count = write(device->fd, data, length);
  if (count < 0) {
    device->recordSystemError(errno);
    return -1;
  }
  return resultOf(count);
}

int hid_send_feature_report(hid_device* device, const unsigned char* data, size_t length) {
  if (!fitsFeatureRequest(device, length)) return -1;
  if (ioctl(device->fd, HIDIOCSFEATURE(length), data) < 0) {
    device->recordSystemError(errno);
    return -1;
  }
  return static_cast<int>(length);
}

int hid_get_feature_report(hid_device* device, unsigned char* data, size_t length) {
  // data[0] holds the report number on the way in; on the way out the kernel
  // puts the report there, report number first, and counts that byte.
  if (!fitsFeatureRequest(device, length)) return -1;
  int count = ioctl(device->fd, HIDIOCGFEATURE(length), data);
  if (count < 0) {
    device->recordSystemError(errno);
    return -1;
  }
  return count;
}

int hid_get_manufacturer_string(hid_device* device, wchar_t* string, size_t maxlen) {
  HidInterfaceFacts facts;
  return readFacts(device, facts) ? copyString(device, facts.manufacturer, "manufacturer", string, maxlen) : -1;
}

int hid_get_product_string(hid_device* device, wchar_t* string, size_t maxlen) {
  HidInterfaceFacts facts;
  return readFacts(device, facts) ? copyString(device, facts.product, "product", string, maxlen) : -1;
}

int hid_get_serial_number_string(hid_device* device, wchar_t* string, size_t maxlen) {
  HidInterfaceFacts facts;
  return readFacts(device, facts) ? copyString(device, facts.serialNumber, "serial number", string, maxlen) : -1;
}

int hid_get_indexed_string(hid_device* device, int, wchar_t*, size_t) {
  // hidraw offers no request for a string by index.
  device->recordError("Indexed strings cannot be read through hidraw");
  return -1;
}

const wchar_t* hid_error(hid_device* device) {
  return device != nullptr && device->hasError ? device->lastError.c_str() : nullptr;
}

}  // extern "C"

bool readOpenHidReportLayout(hid_device* device, HidReportLayout& layout) {
  hidraw_report_descriptor descriptor{};
  if (!readDescriptor(device->fd, descriptor)) return false;
  layout = parseReportDescriptor(descriptor.value, descriptor.size);
  return true;
}

bool readHidReportLayoutOfPath(const std::string& path, HidReportLayout& layout) {
  const std::string syspath = hidrawSyspathOfPath(path.c_str());
  return !syspath.empty() && readHidrawReportLayout(syspath, layout);
}

int writeOutputReportExactly(hid_device* device, const unsigned char* data, std::size_t length) {
  // hidraw sends what it is given, report number first: no padding here.
  const ssize_t count = write(device->fd, data, length);
  if (count < 0) {
    device->recordSystemError(errno);
    return -1;
  }
  return resultOf(count);
}

std::string openHidDeviceId(hid_device* device) {
  return std::to_string(major(device->deviceNumber)) + ":" + std::to_string(minor(device->deviceNumber));
}
