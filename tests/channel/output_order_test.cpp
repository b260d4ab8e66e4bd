// Requests that arrive together and the frames that answer them, on the real
// binary over real pipes: every reply comes whole, byte for byte and in
// request order, however the requests were written; a reply is never held
// back for a request that has not arrived in full; an event produced while
// replies are at hand arrives whole and after every reply produced before it.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "serial/host_session.h"
#include "serial/pseudo_terminal.h"
#include "support/host_process.h"

namespace {

std::string versionRequest(const std::string& id) { return "[\"" + id + "\",[\"version\"]]"; }
std::string versionReply(const std::string& id) { return "[\"@\",\"" + id + "\",\"2.1.2.1\"]\n"; }

// Requests of every kind the loop treats differently, malformed ones (no
// reply) among them, with the frames they must give.
struct Exchange {
  std::string request;
  std::string reply;  // "" for none
};

std::vector<Exchange> mixedExchanges(int rounds) {
  std::vector<Exchange> exchanges;
  for (int i = 0; i < rounds; ++i) {
    const std::string id = std::to_string(i);
    exchanges.push_back({versionRequest(id), versionReply(id)});
    exchanges.push_back({"[\"r" + id + "\",[\"reset\"]]", "[\"@\",\"r" + id + "\",null]\n"});
    exchanges.push_back({"[\"x\",[\"no_such_command\"]]", ""});
    exchanges.push_back({"[\"o" + id + "\",[\"serial_is_open\",\"/dev/none\"]]", "[\"@\",\"o" + id + "\",false]\n"});
    exchanges.push_back({"[\"id with \\\"quotes\\\" " + id + "\",[\"version\"]]",
                         "[\"@\",\"id with \\\"quotes\\\" " + id + "\",\"2.1.2.1\"]\n"});
    exchanges.push_back({"[1,2,3]", ""});
    exchanges.push_back({"// a comment\n[\"c" + id + "\",[\"version\",1.5]]", versionReply("c" + id)});
    exchanges.push_back({"[\"l" + id + "\",[\"serial_list\"]]", ""});  // answered, content varies
  }
  return exchanges;
}

TEST(OutputOrder, ManyRequestsInOneWriteGetEveryReplyInOrderByteForByte) {
  // Far more than one read takes in, and cut at every kind of place by the
  // pipe: the host must still answer each request exactly once, in order.
  const std::vector<Exchange> exchanges = mixedExchanges(400);
  std::string input;
  for (const Exchange& exchange : exchanges) input += frameBytes(exchange.request);
  HostProcess host;
  host.sendRaw(input);
  for (const Exchange& exchange : exchanges) {
    const bool list = exchange.request.find("serial_list") != std::string::npos;
    if (exchange.reply.empty() && !list) continue;
    std::string frame;
    ASSERT_TRUE(host.readFrame(frame, 20000)) << "no reply to " << exchange.request;
    if (list) {
      const std::string id = exchange.request.substr(2, exchange.request.find('"', 2) - 2);
      EXPECT_EQ(frame.rfind("[\"@\",\"" + id + "\",[", 0), 0u) << frame;
    } else {
      ASSERT_EQ(frame, exchange.reply);
    }
  }
  host.closeInput();
  EXPECT_EQ(host.readAllOutput(), "");
  EXPECT_EQ(host.waitExit(), 0);
}

// The next request written only in part must not hold back the reply to the
// one before it: the host answers, then waits for the rest.
TEST(OutputOrder, AReplyIsNotHeldBackForARequestNotYetInFull) {
  const std::string second = frameBytes(versionRequest("second"));
  const std::size_t cuts[] = {0, 2, 4, 9, second.size() - 1};
  for (const std::size_t cut : cuts) {
    SCOPED_TRACE("second request cut after " + std::to_string(cut) + " bytes");
    HostProcess host;
    host.sendRaw(frameBytes(versionRequest("first")) + second.substr(0, cut));
    std::string frame;
    ASSERT_TRUE(host.readFrame(frame, 20000));
    EXPECT_EQ(frame, versionReply("first"));
    host.sendRaw(second.substr(cut));
    ASSERT_TRUE(host.readFrame(frame, 20000));
    EXPECT_EQ(frame, versionReply("second"));
    EXPECT_EQ(host.waitExit(), 0);
  }
}

// Bytes wait on the line before receiving starts; "serial_recv_start" comes
// amid many requests written at once. Its event is produced while replies to
// the requests around it are at hand: it must arrive whole, after every reply
// to a request before it, with its bytes, and every reply in order.
TEST(OutputOrder, AnEventAmidCollectedRepliesArrivesWholeAndAfterThem) {
  PseudoTerminal line;
  HostSession session;
  ASSERT_EQ(session.call(portCall("serial_open_raw", line.slavePath(), R"({"ctsFlowControl":0})")), true)
      << session.process.log();
  const std::string bytes = "bytes that waited on the line \x01\x7f\xff";
  line.write(bytes);

  const int before = 60, after = 60;
  std::string input;
  for (int i = 0; i < before; ++i) input += frameBytes(versionRequest("b" + std::to_string(i)));
  Json::Value start(Json::arrayValue);
  start.append("start");
  start.append(portCall("serial_recv_start", line.slavePath()));
  input += frameBytes(HostSession::text(start));
  for (int i = 0; i < after; ++i) input += frameBytes(versionRequest("a" + std::to_string(i)));
  session.process.sendRaw(input);

  std::vector<std::string> replyIds;
  std::string received;
  std::size_t repliesBeforeEvent = 0;
  while (replyIds.size() < before + 1 + after || received.size() < bytes.size()) {
    const Json::Value frame = session.nextFrame(20000);
    ASSERT_FALSE(frame.isNull()) << "missing frames; log:\n" << session.process.log();
    if (isEvent(frame, "serialRecv")) {
      if (received.empty()) repliesBeforeEvent = replyIds.size();
      received += decode(frame[2].asString());
    } else {
      ASSERT_TRUE(isReply(frame)) << HostSession::text(frame);
      replyIds.push_back(frame[1].asString());
    }
  }
  EXPECT_EQ(received, bytes);
  EXPECT_GE(repliesBeforeEvent, static_cast<std::size_t>(before));
  std::vector<std::string> expected;
  for (int i = 0; i < before; ++i) expected.push_back("b" + std::to_string(i));
  expected.push_back("start");
  for (int i = 0; i < after; ++i) expected.push_back("a" + std::to_string(i));
  EXPECT_EQ(replyIds, expected);
}

}  // namespace
