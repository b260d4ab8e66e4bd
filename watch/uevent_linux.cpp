#include "watch/uevent_linux.h"

#include <errno.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

namespace {

// The kernel's event environment is at most 2048 bytes (UEVENT_BUFFER_SIZE),
// after a header of the action and the device's path.
constexpr std::size_t kLargestMessage = 8192;

// Group 1 is the kernel's; group 2 carries a udev daemon's re-sends.
constexpr unsigned kKernelGroup = 1;

void assignField(const std::string& field, Uevent& event) {
  static const std::string kSeqnum = "SEQNUM=";
  if (field.compare(0, kSeqnum.size(), kSeqnum) == 0) {
    event.seqnum = std::strtoull(field.c_str() + kSeqnum.size(), nullptr, 10);
    return;
  }
  static const struct {
    const char* key;
    std::string Uevent::*member;
  } kFields[] = {{"ACTION=", &Uevent::action},
                 {"DEVPATH=", &Uevent::devpath},
                 {"SUBSYSTEM=", &Uevent::subsystem},
                 {"DEVNAME=", &Uevent::devname}};
  for (const auto& known : kFields) {
    const std::size_t length = std::strlen(known.key);
    if (field.compare(0, length, known.key) == 0) event.*known.member = field.substr(length);
  }
}

}  // namespace

bool parseUevent(const char* message, std::size_t size, Uevent& event) {
  event = Uevent();
  const char* end = message + size;
  const char* headerEnd = static_cast<const char*>(std::memchr(message, '\0', size));
  // A udev daemon's messages start with "libudev" and no '@'.
  if (headerEnd == nullptr || std::memchr(message, '@', static_cast<std::size_t>(headerEnd - message)) == nullptr)
    return false;
  for (const char* field = headerEnd + 1; field < end;) {
    const char* fieldEnd = static_cast<const char*>(std::memchr(field, '\0', static_cast<std::size_t>(end - field)));
    if (fieldEnd == nullptr) return false;  // cut short
    assignField(std::string(field, fieldEnd), event);
    field = fieldEnd + 1;
  }
  return !event.action.empty() && !event.devpath.empty() && !event.subsystem.empty();
}

std::uint64_t latestUeventNumber(const std::string& sysfsRoot) {
  std::ifstream in(sysfsRoot + "/kernel/uevent_seqnum");
  std::uint64_t number = 0;
  return in >> number ? number : 0;
}

UeventSocket::~UeventSocket() {
  if (fd_ >= 0) close(fd_);
}

bool UeventSocket::open(std::string& reason) {
  fd_ = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT);
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = kKernelGroup;
  if (fd_ < 0 || bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    reason = std::strerror(errno);
    return false;
  }
  return true;
}

UeventStatus UeventSocket::receive(Uevent& event, int& error) {
  char buffer[kLargestMessage];
  sockaddr_nl sender{};
  iovec part{buffer, sizeof buffer};
  msghdr message{};
  message.msg_name = &sender;
  message.msg_namelen = sizeof sender;
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  for (;;) {
    const ssize_t size = recvmsg(fd_, &message, 0);
    if (size < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return UeventStatus::kNone;
      if (errno == ENOBUFS) return UeventStatus::kOverflow;
      error = errno;
      return UeventStatus::kFailed;
    }
    // Port 0 is the kernel; a process always has a port of its own, so a
    // process that writes to the group cannot pass for it.
    if (sender.nl_pid != 0 || (message.msg_flags & MSG_TRUNC) != 0) return UeventStatus::kNone;
    return parseUevent(buffer, static_cast<std::size_t>(size), event) ? UeventStatus::kEvent : UeventStatus::kNone;
  }
}

void UeventSocket::discardQueued() {
  char buffer[kLargestMessage];
  while (recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT) >= 0 || errno == EINTR || errno == ENOBUFS) {
  }
}
