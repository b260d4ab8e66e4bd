// The real binary with its standard input and output handed over as
// non-blocking pipes, as a browser may do: a read or write that would block
// ("try again") makes the host wait, and no frame is lost or cut.

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/host_process.h"

namespace {

// Ids from empty to far longer than a pipe holds, so replies fill the pipe.
std::vector<std::string> requestIds() {
  const std::size_t lengths[] = {0, 1, 100, 4095, 4096, 70000, 300000};
  std::vector<std::string> ids;
  for (int round = 0; round < 6; ++round) {
    for (std::size_t length : lengths) {
      std::string id = std::to_string(ids.size()) + ":";
      id.resize(id.size() + length, 'x');
      ids.push_back(id);
    }
  }
  return ids;
}

// Writes the requests in small pieces with pauses, so that the host often
// finds its input empty in the middle of a frame.
void sendInPieces(HostProcess& host, const std::string& bytes) {
  const std::size_t piece = 997;
  for (std::size_t done = 0, count = 0; done < bytes.size(); done += piece, ++count) {
    host.sendRaw(bytes.substr(done, piece));
    if (count % 64 == 0) ::usleep(1000);
  }
}

// Reads `size` bytes in small reads with pauses, so that the host often finds
// its output pipe full.
std::string drainSlowly(int fd, std::size_t size) {
  std::string bytes;
  char buffer[1500];
  while (bytes.size() < size) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 10000) != 1) break;
    const ssize_t got = ::read(fd, buffer, std::min(sizeof buffer, size - bytes.size()));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
    if (bytes.size() % 8 == 0) ::usleep(200);
  }
  return bytes;
}

TEST(NonBlockingStreams, EveryReplyArrivesWhole) {
  HostProcess host({}, "", HostPipes::kNonBlocking);
  const std::vector<std::string> ids = requestIds();
  std::string requests, expected;
  for (const std::string& id : ids) {
    requests += frameBytes("[\"" + id + "\",[\"version\"]]");
    expected += frameBytes("[\"@\",\"" + id + "\",\"2.1.2.1\"]\n");
  }
  std::thread writer([&] {
    sendInPieces(host, requests);
    host.closeInput();
  });
  const std::string output = drainSlowly(host.outputDescriptor(), expected.size());
  writer.join();
  EXPECT_TRUE(output == expected) << "got " << output.size() << " of " << expected.size() << " bytes\n"
                                  << host.log();
  EXPECT_EQ(host.waitExit(), 0);
  EXPECT_EQ(host.log(),
            "Korvane Device NMH startup\nFailed to read message size.\n"
            "Exiting due to message parse failure.\nKorvane Device NMH shutdown\n");
}

}  // namespace
