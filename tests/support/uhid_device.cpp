#include "support/uhid_device.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/uhid.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

// Every device gets a distinct HID_PHYS, which is how its hidraw node is found.
std::string uniquePhys() {
  static std::atomic<int> counter{0};
  return "korvane-uhid/" + std::to_string(getpid()) + "/" + std::to_string(counter++);
}

void copyText(std::uint8_t* target, std::size_t size, const std::string& text) {
  std::memcpy(target, text.data(), std::min(size - 1, text.size()));
}

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

UhidDevice::UhidDevice(const std::vector<std::uint8_t>& descriptor, const UhidOptions& options)
    : phys_(uniquePhys()) {
  if (pipe2(stopPipe_, O_CLOEXEC) != 0) return;
  int fd = open("/dev/uhid", O_RDWR | O_CLOEXEC);
  if (fd < 0) return;
  uhid_event event{};
  event.type = UHID_CREATE2;
  auto& create = event.u.create2;
  copyText(create.name, sizeof create.name, options.name);
  copyText(create.phys, sizeof create.phys, phys_);
  copyText(create.uniq, sizeof create.uniq, options.uniq);
  create.rd_size = static_cast<std::uint16_t>(std::min<std::size_t>(descriptor.size(), sizeof create.rd_data));
  std::memcpy(create.rd_data, descriptor.data(), create.rd_size);
  create.bus = options.bus;
  create.vendor = options.vendor;
  create.product = options.product;
  create.version = options.version;
  fd_ = fd;
  if (!writeEvent(&event)) {
    close(fd_);
    fd_ = -1;
    return;
  }
  thread_ = std::thread(&UhidDevice::serveEvents, this);
}

UhidDevice::~UhidDevice() {
  destroy();
  if (thread_.joinable()) {
    (void)!write(stopPipe_[1], "x", 1);
    thread_.join();
  }
  if (fd_ >= 0) close(fd_);
  for (int end : stopPipe_)
    if (end >= 0) close(end);
}

bool UhidDevice::writeEvent(const void* event) {
  return write(fd_, event, sizeof(uhid_event)) == static_cast<ssize_t>(sizeof(uhid_event));
}

std::string UhidDevice::hidrawPath() {
  if (!hidrawPath_.empty() || !ok()) return hidrawPath_;
  for (int attempt = 0; attempt < 200 && hidrawPath_.empty(); ++attempt) {
    DIR* dir = opendir("/sys/class/hidraw");
    for (dirent* entry = dir ? readdir(dir) : nullptr; entry; entry = readdir(dir)) {
      std::string node = std::string("/sys/class/hidraw/") + entry->d_name;
      if (readFile(node + "/device/uevent").find("HID_PHYS=" + phys_ + "\n") == std::string::npos) continue;
      // The node is usable once it exists in /dev (devtmpfs makes it).
      if (access((std::string("/dev/") + entry->d_name).c_str(), F_OK) != 0) continue;
      sysfsPath_ = node;
      hidrawPath_ = std::string("/dev/") + entry->d_name;
    }
    if (dir) closedir(dir);
    if (hidrawPath_.empty()) usleep(10000);
  }
  return hidrawPath_;
}

std::string UhidDevice::sysfsPath() {
  hidrawPath();
  return sysfsPath_;
}

bool UhidDevice::sendInput(const std::vector<std::uint8_t>& report) {
  uhid_event event{};
  event.type = UHID_INPUT2;
  event.u.input2.size = static_cast<std::uint16_t>(std::min<std::size_t>(report.size(), UHID_DATA_MAX));
  std::memcpy(event.u.input2.data, report.data(), event.u.input2.size);
  std::lock_guard<std::mutex> lock(mutex_);
  return !destroyed_ && writeEvent(&event);
}

void UhidDevice::setFeatureReply(std::uint8_t reportNumber, const std::vector<std::uint8_t>& data) {
  std::lock_guard<std::mutex> lock(mutex_);
  featureReplies_[reportNumber] = data;
}

void UhidDevice::setSilent(bool silent) {
  std::lock_guard<std::mutex> lock(mutex_);
  silent_ = silent;
}

bool UhidDevice::waitOutput(std::vector<std::uint8_t>& report, int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !outputs_.empty(); }))
    return false;
  report = outputs_.front();
  outputs_.pop_front();
  return true;
}

bool UhidDevice::waitSetReport(UhidSetReport& request, int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !setReports_.empty(); }))
    return false;
  request = setReports_.front();
  setReports_.pop_front();
  return true;
}

void UhidDevice::destroy() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (destroyed_ || fd_ < 0) return;
  destroyed_ = true;
  uhid_event event{};
  event.type = UHID_DESTROY;
  writeEvent(&event);
}

void UhidDevice::answerGetReport(std::uint32_t id, std::uint8_t reportNumber) {
  uhid_event reply{};
  reply.type = UHID_GET_REPORT_REPLY;
  reply.u.get_report_reply.id = id;
  auto found = featureReplies_.find(reportNumber);
  if (found == featureReplies_.end()) {
    reply.u.get_report_reply.err = EIO;
  } else {
    std::size_t size = std::min<std::size_t>(found->second.size(), UHID_DATA_MAX);
    reply.u.get_report_reply.size = static_cast<std::uint16_t>(size);
    std::memcpy(reply.u.get_report_reply.data, found->second.data(), size);
  }
  writeEvent(&reply);
}

void UhidDevice::serveEvents() {
  pollfd fds[2] = {{fd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
  for (;;) {
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) return;
    uhid_event event{};
    if (read(fd_, &event, sizeof event) <= 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (event.type == UHID_OUTPUT) {
      const auto& output = event.u.output;
      outputs_.emplace_back(output.data, output.data + std::min<std::size_t>(output.size, UHID_DATA_MAX));
    } else if (event.type == UHID_GET_REPORT && !silent_) {
      answerGetReport(event.u.get_report.id, event.u.get_report.rnum);
    } else if (event.type == UHID_SET_REPORT) {
      const auto& request = event.u.set_report;
      std::size_t size = std::min<std::size_t>(request.size, UHID_DATA_MAX);
      setReports_.push_back({request.rnum, request.rtype, {request.data, request.data + size}});
      if (!silent_) {
        uhid_event reply{};
        reply.type = UHID_SET_REPORT_REPLY;
        reply.u.set_report_reply.id = request.id;
        writeEvent(&reply);
      }
    }
    changed_.notify_all();
  }
}
