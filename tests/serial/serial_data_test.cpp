// Bytes through serial ports, through the real host binary, with
// pseudo-terminals as the ports: the receive loop and its events, sending,
// every byte value unchanged, the write queue's bounds, bytes sent just before
// a close, and large transfers byte for byte.

#include <unistd.h>

#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "host_session.h"
#include "pseudo_terminal.h"
#include "support/wait_limits.h"

namespace {

const char kNoFlowControl[] = R"({"ctsFlowControl":0,"bitRate":115200})";

Json::Value sendCall(const std::string& port, const std::string& bytes) {
  Json::Value call = portCall("serial_send_raw", port);
  call.append(encode(bytes));
  return call;
}

std::string randomBytes(std::size_t count, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(count, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator() & 0xFF);
  return bytes;
}

class SerialData : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(host.process.waitExit(), 0) << host.process.log(); }

  void open(const std::string& port, const char* options = kNoFlowControl) {
    ASSERT_EQ(host.call(portCall("serial_open_raw", port, options)), true) << host.process.log();
  }

  // Collects "serialRecv" data for `port` until `count` bytes have come;
  // any other frame fails the test.
  std::string receive(const std::string& port, std::size_t count, int timeoutMs = kReplyWaitMs) {
    std::string bytes;
    while (bytes.size() < count) {
      const Json::Value frame = host.nextFrame(timeoutMs);
      if (!isEvent(frame, "serialRecv") || frame[1].asString() != port) {
        ADD_FAILURE() << "expected serialRecv for " << port << ", got " << HostSession::text(frame);
        break;
      }
      bytes += decode(frame[2].asString());
    }
    return bytes;
  }

  HostSession host;
};

TEST_F(SerialData, NoEventBeforeRecvStartThenEventsWithoutFurtherRequests) {
  PseudoTerminal line;
  open(line.slavePath());
  line.write("ab");
  // The bytes wait in the driver: the reply is the next frame, not an event.
  EXPECT_EQ(host.call(portCall("serial_is_open", line.slavePath())), true);
  // The waiting bytes may come out before the reply or after it.
  host.post(portCall("serial_recv_start", line.slavePath()));
  Json::Value first = host.nextFrame();
  Json::Value second = host.nextFrame();
  if (isReply(first)) std::swap(first, second);
  EXPECT_TRUE(isReply(second) && second[2].isNull()) << HostSession::text(second);
  ASSERT_TRUE(isEvent(first, "serialRecv")) << HostSession::text(first);
  EXPECT_EQ(first[1].asString(), line.slavePath());
  EXPECT_EQ(first[2].asString(), "YWI=");  // both bytes in one read

  // Later bytes come as events by themselves, with no request to carry them.
  for (const std::string chunk : {"c", "\x00\xff\x11\x13", "last"}) {
    line.write(chunk);
    EXPECT_EQ(receive(line.slavePath(), chunk.size()), chunk);
  }
}

// A new pseudo-terminal starts as a terminal does: echo, line editing, signal
// characters, CR/LF translation. An open port must pass every byte as it is.
TEST_F(SerialData, EveryByteValuePassesUnchangedBothWays) {
  std::string bytes = "\r\n\x03\x7f\x04\x1a\x11\x13\x15\x17\x12\x16\x0f\x1c\x08\n\r";
  for (int value = 0; value < 256; ++value) bytes += static_cast<char>(value);
  PseudoTerminal line;
  open(line.slavePath());
  host.call(portCall("serial_recv_start", line.slavePath()));

  line.write(bytes);
  EXPECT_TRUE(receive(line.slavePath(), bytes.size()) == bytes);
  EXPECT_EQ(line.readAvailable(100), "") << "echoed back";
  EXPECT_TRUE(host.call(sendCall(line.slavePath(), bytes)).isNull());
  EXPECT_TRUE(line.read(bytes.size()) == bytes);
}

TEST_F(SerialData, EventsNameThePortAsTheBrowserDid) {
  // Two spellings that differ only in letter case are two ports.
  char directory[] = "/tmp/korvane-serial-XXXXXX";
  ASSERT_NE(::mkdtemp(directory), nullptr);
  PseudoTerminal upper, lower;
  const std::string upperName = std::string(directory) + "/COM3";
  const std::string lowerName = std::string(directory) + "/com3";
  ASSERT_EQ(::symlink(upper.slavePath().c_str(), upperName.c_str()), 0);
  ASSERT_EQ(::symlink(lower.slavePath().c_str(), lowerName.c_str()), 0);

  open(upperName);
  open(lowerName);
  host.call(portCall("serial_recv_start", upperName));
  host.call(portCall("serial_recv_start", lowerName));
  upper.write("U");
  EXPECT_EQ(receive(upperName, 1), "U");
  lower.write("l");
  EXPECT_EQ(receive(lowerName, 1), "l");

  host.call(portCall("serial_close", upperName));
  EXPECT_EQ(host.call(portCall("serial_is_open", lowerName)), true);
  ::unlink(upperName.c_str());
  ::unlink(lowerName.c_str());
  ::rmdir(directory);
}

TEST_F(SerialData, PayloadsThatDecodeToNothingWriteNothing) {
  PseudoTerminal line;
  open(line.slavePath());
  for (const char* payload : {R"("")", R"("A")", "null"}) {
    EXPECT_TRUE(host.call(portCall("serial_send_raw", line.slavePath(), payload)).isNull()) << payload;
  }
  EXPECT_TRUE(host.call(portCall("serial_send_raw", line.slavePath())).isNull());
  EXPECT_TRUE(host.call(sendCall(line.slavePath(), "\x01")).isNull());
  EXPECT_EQ(line.read(1), "\x01");  // the first byte to arrive
  EXPECT_EQ(line.readAvailable(100), "");
}

// A port that cannot take bytes (the device has sent XOFF) keeps 1024 writes,
// the one in progress included; each send beyond that is dropped and reported.
TEST_F(SerialData, WriteQueueIsBoundedAndReportsWhatItDrops) {
  PseudoTerminal line;
  open(line.slavePath(), R"({"ctsFlowControl":1})");
  host.call(portCall("serial_recv_start", line.slavePath()));
  // XOFF, then a byte that arrives only after the XOFF was taken in.
  line.write("\x13X");
  ASSERT_EQ(receive(line.slavePath(), 1), "X");

  const int sends = 1030;
  std::string expected;
  for (int i = 0; i < sends; ++i) {
    const std::string payload = {static_cast<char>('a' + i % 26), static_cast<char>(i >> 8), static_cast<char>(i)};
    if (i < 1024) expected += payload;
    host.post(sendCall(line.slavePath(), payload));
  }
  int replies = 0, dropped = 0;
  while (replies < sends) {
    const Json::Value frame = host.nextFrame();
    if (isReply(frame)) {
      ++replies;
    } else if (isEvent(frame, "serialError")) {
      EXPECT_EQ(frame[2].asString(), "Write queue full: 3 bytes dropped");
      ++dropped;
    } else {
      FAIL() << HostSession::text(frame);
    }
  }
  while (dropped < sends - 1024) {
    const Json::Value frame = host.nextFrame();
    ASSERT_TRUE(isEvent(frame, "serialError")) << HostSession::text(frame);
    ++dropped;
  }
  EXPECT_EQ(line.readAvailable(100), "");
  line.write("\x11");  // XON
  EXPECT_EQ(line.read(expected.size()), expected);
  EXPECT_EQ(host.call(portCall("serial_is_open", line.slavePath())), true);
}

// Payloads as large as a request frame carries. Reserved when decoded, so a
// page that sends faster than the device reads cannot take the host's memory.
constexpr std::size_t kLargePayload = 760 << 10;
constexpr std::size_t kPortBudget = 8 << 20;
constexpr std::size_t kProcessBudget = 32 << 20;

// Sends `count` large payloads to each port in turn while no device reads;
// each payload that was refused is reported, and every device then receives
// exactly the payloads that were not, in order. The payloads differ only in a
// 6-byte head, so that the base64 text of their common body is made once
// (base64 of a 6-byte head followed by a body is the two texts one after the
// other).
void expectQueuedBytesBounded(HostSession& host, std::vector<std::unique_ptr<PseudoTerminal>>& lines, int count,
                              std::size_t budget) {
  const std::string body = randomBytes(kLargePayload - 6, 7);
  const std::string bodyText = encode(body);
  std::vector<std::string> expected(lines.size());
  std::size_t queued = 0, refusals = 0, sends = 0;
  for (int i = 0; i < count; ++i) {
    for (std::size_t p = 0; p < lines.size(); ++p) {
      const std::string head = "#" + std::to_string(100000 + sends).substr(1);
      if (queued + kLargePayload <= budget) {
        queued += kLargePayload;
        expected[p] += head + body;
      } else {
        ++refusals;
      }
      host.process.send(R"([")" + std::to_string(++sends) + R"(",["serial_send_raw",)" +
                        HostSession::text(lines[p]->slavePath()) + ",\"" + encode(head) + bodyText + "\"]]");
    }
  }
  ASSERT_GT(refusals, 0u);
  std::size_t replies = 0, reported = 0;
  while (replies < sends || reported < refusals) {
    const Json::Value frame = host.nextFrame();
    if (isReply(frame)) {
      ++replies;
    } else if (isEvent(frame, "serialError")) {
      EXPECT_EQ(frame[2].asString(), "Write queue full: " + std::to_string(kLargePayload) + " bytes dropped");
      ++reported;
    } else {
      FAIL() << HostSession::text(frame);
    }
  }
  EXPECT_EQ(reported, refusals);
  for (std::size_t p = 0; p < lines.size(); ++p) {
    EXPECT_TRUE(lines[p]->read(expected[p].size()) == expected[p]) << "port " << p;
    EXPECT_EQ(lines[p]->readAvailable(100), "");
  }
}

TEST_F(SerialData, QueuedBytesAreBoundedPerPortAndInTotal) {
  {
    SCOPED_TRACE("one port");
    std::vector<std::unique_ptr<PseudoTerminal>> lines;
    lines.push_back(std::make_unique<PseudoTerminal>());
    open(lines[0]->slavePath());
    expectQueuedBytesBounded(host, lines, 11, kPortBudget);
    host.call(portCall("serial_close", lines[0]->slavePath()));
  }
  {
    SCOPED_TRACE("five ports");
    std::vector<std::unique_ptr<PseudoTerminal>> lines;
    for (int p = 0; p < 5; ++p) {
      lines.push_back(std::make_unique<PseudoTerminal>());
      open(lines.back()->slavePath());
    }
    expectQueuedBytesBounded(host, lines, 9, kProcessBudget);
  }
}

// Three sends and a close in one write, as a page sends them when it is done:
// every byte goes out before the port closes.
TEST_F(SerialData, BytesSentJustBeforeACloseAllGoOut) {
  for (int round = 0; round < 25; ++round) {
    SCOPED_TRACE(round);
    PseudoTerminal line;
    open(line.slavePath());
    std::string expected, requests;
    for (const std::size_t size : {700, 3000, 20000}) {
      const std::string payload = randomBytes(size, static_cast<unsigned>(round * 3 + size));
      expected += payload;
      Json::Value request(Json::arrayValue);
      request.append("s" + std::to_string(size));
      request.append(sendCall(line.slavePath(), payload));
      requests += frameBytes(HostSession::text(request));
    }
    requests += frameBytes(R"(["c",["serial_close",)" + HostSession::text(line.slavePath()) + "]]");
    std::string received;
    std::thread device([&] { received = line.read(expected.size()); });
    host.process.sendRaw(requests);
    for (const char* id : {"s700", "s3000", "s20000", "c"}) {
      const Json::Value reply = host.nextFrame();
      EXPECT_TRUE(isReply(reply) && reply[1] == id && reply[2].isNull()) << HostSession::text(reply);
    }
    device.join();
    EXPECT_TRUE(received == expected) << "the device got " << received.size() << " of " << expected.size();
  }
  EXPECT_EQ(host.process.log().find("closed with"), std::string::npos) << host.process.log();
}

// The device reads nothing, so the close gives up at its deadline: what it
// had to drop is reported before the close's reply, and counts only writes
// that did not complete.
TEST_F(SerialData, CloseReportsWhatItCouldNotSendBeforeItsReply) {
  PseudoTerminal line;
  open(line.slavePath());
  const std::string sent = randomBytes(10, 1) + randomBytes(300000, 2) + randomBytes(1000, 3);
  for (const auto& [offset, size] : {std::pair<std::size_t, std::size_t>{0, 10}, {10, 300000}, {300010, 1000}}) {
    EXPECT_TRUE(host.call(sendCall(line.slavePath(), sent.substr(offset, size))).isNull());
  }
  host.post(portCall("serial_close", line.slavePath()));
  const Json::Value error = host.nextFrame();
  ASSERT_TRUE(isEvent(error, "serialError")) << HostSession::text(error);
  EXPECT_EQ(error[1].asString(), line.slavePath());
  const std::string text = error[2].asString();
  ASSERT_EQ(text.rfind("Closed with ", 0), 0u) << text;
  const std::size_t unsent = std::stoul(text.substr(std::string("Closed with ").size()));
  EXPECT_EQ(text, "Closed with " + std::to_string(unsent) + " bytes unsent");
  const Json::Value reply = host.nextFrame();
  EXPECT_TRUE(isReply(reply) && reply[2].isNull()) << HostSession::text(reply);

  // The 10 bytes went out whole; the second write was cut short, the third never began.
  EXPECT_TRUE(host.process.waitForLog("Serial port " + line.slavePath() + " closed with 2 writes still queued\n"))
      << host.process.log();
  const std::string received = line.readAvailable(200);
  EXPECT_GT(received.size(), 10u);
  EXPECT_EQ(received.size() + unsent, sent.size());
  EXPECT_TRUE(received == sent.substr(0, received.size()));
}

TEST_F(SerialData, LargeTransfersArriveWholeAndInOrder) {
  const std::size_t size = 4 << 20;
  PseudoTerminal line;
  open(line.slavePath());
  host.call(portCall("serial_recv_start", line.slavePath()));
  // A second start while a read is pending must not start a second read into
  // the same buffer: bytes would be lost or doubled.
  host.call(portCall("serial_recv_start", line.slavePath()));

  const std::string inbound = randomBytes(size, 1);
  std::thread device([&] { line.write(inbound); });
  const std::string received = receive(line.slavePath(), size);
  device.join();
  EXPECT_TRUE(received == inbound) << "received " << received.size() << " bytes, differing";

  // Outbound: payloads of many sizes, up to what one request frame can hold.
  const std::string outbound = randomBytes(size, 2);
  std::string echoed;
  std::thread reader([&] { echoed = line.read(size, 10000); });
  std::size_t offset = 0;
  for (std::size_t chunk = 1; offset < size; chunk = chunk * 3 + 1) {
    const std::size_t length = std::min<std::size_t>({chunk % 700000 + 1, size - offset});
    host.post(sendCall(line.slavePath(), outbound.substr(offset, length)));
    offset += length;
  }
  reader.join();
  EXPECT_TRUE(echoed == outbound) << "device got " << echoed.size() << " bytes, differing";
}

}  // namespace
