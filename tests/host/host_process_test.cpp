// The real binary over real pipes: reply bytes, log records and their order,
// and the exit status, for well-formed and malformed input.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/host_process.h"

namespace {

std::string lengthBytes(std::uint32_t length) {
  std::string bytes(4, '\0');
  std::memcpy(&bytes[0], &length, 4);
  return bytes;
}

struct Session {
  std::vector<std::string> frames;
  std::string log;
  int exitStatus;
};

// Sends all of `input`, closes standard input, and collects what came back.
Session runSession(const std::string& input, const std::vector<std::string>& args = {}) {
  HostProcess host(args);
  host.sendRaw(input);
  host.closeInput();
  Session session;
  std::string frame;
  while (host.readFrame(frame, 5000)) session.frames.push_back(frame);
  session.exitStatus = host.waitExit();
  session.log = host.log();
  return session;
}

const std::string kVersion = "[\"v\",[\"version\"]]";
const std::string kVersionReply = "[\"@\",\"v\",\"2.1.2.1\"]\n";
const std::string kStartup = "Korvane Device NMH startup\n";
const std::string kShutdown = "Korvane Device NMH shutdown\n";

TEST(HostProcess, AnswersVersionByteForByte) {
  HostProcess host;
  host.send("[\"1\",[\"version\"]]");
  host.closeInput();
  EXPECT_EQ(host.readAllOutput(), std::string("\x14\x00\x00\x00", 4) + "[\"@\",\"1\",\"2.1.2.1\"]\n");
  EXPECT_EQ(host.waitExit(), 0);
}

struct Exchange {
  std::string request;
  std::string reply;
};

TEST(HostProcess, RepliesCarryTheIdAsText) {
  const Exchange cases[] = {
      {"[\"7\",[\"version\"]]", "[\"@\",\"7\",\"2.1.2.1\"]\n"},
      {"[true,[\"version\"]]", "[\"@\",\"true\",\"2.1.2.1\"]\n"},
      {"[false,[\"version\"]]", "[\"@\",\"false\",\"2.1.2.1\"]\n"},
      {"[null,[\"version\"]]", "[\"@\",\"\",\"2.1.2.1\"]\n"},
      {"[\"1\",[\"version\",5]]", "[\"@\",\"1\",\"2.1.2.1\"]\n"},
      {"[\"2\",[\"reset\"]]", "[\"@\",\"2\",null]\n"},
      {"[\"3\",[\"reset\",{\"x\":1}]]", "[\"@\",\"3\",null]\n"},
      {"[\"caf\xc3\xa9\\n\\u0001\",[\"version\"]]", "[\"@\",\"caf\xc3\xa9\\n\\u0001\",\"2.1.2.1\"]\n"},
      // A raw byte that is not UTF-8 would make the browser drop the connection.
      {"[\"\xff\",[\"version\"]]", "[\"@\",\"\xef\xbf\xbd\",\"2.1.2.1\"]\n"},
  };
  HostProcess host;
  for (const auto& c : cases) EXPECT_EQ(host.request(c.request), c.reply) << c.request;
  EXPECT_EQ(host.waitExit(), 0);
}

struct Malformed {
  std::string message;
  std::string record;  // the whole log record, including the message's own line feed
};

TEST(HostProcess, MalformedRequestsAreLoggedAndNotAnswered) {
  const Malformed cases[] = {
      {"[\"1\",\"version\"]", "Call is not an array: [\"1\",\"version\"]\n\n"},
      {"[\"1\",{\"0\":\"version\"}]", "Call is not an array: [\"1\",{\"0\":\"version\"}]\n\n"},
      {"[\"1\",null]", "Unrecognized message: [\"1\",null]\n\n"},
      {"[\"1\",[]]", "Unrecognized message: [\"1\",[]]\n\n"},
      {"[\"1\",[\"VERSION\"]]", "Unrecognized message: [\"1\",[\"VERSION\"]]\n\n"},
      {"[\"1\",[\"version\"],3]", "Bad message size: [\"1\",[\"version\"],3]\n\n"},
      {"[\"1\"]", "Bad message size: [\"1\"]\n\n"},
      {"{\"a\":1}", "Message is not an array: {\"a\":1}\n\n"},
      {"\"version\"", "Message is not an array: \"version\"\n\n"},
      {"5", "Message is not an array: 5\n\n"},
      {"[1,[\"version\"]]", "Type is not convertible to string: [1,[\"version\"]]\n\n"},
      {"[[],[\"version\"]]", "Type is not convertible to string: [[],[\"version\"]]\n\n"},
      {"[\"1\",[7]]", "Type is not convertible to string: [\"1\",[7]]\n\n"},
      {"[\"1\",[[\"version\"]]]", "Type is not convertible to string: [\"1\",[[\"version\"]]]\n\n"},
  };
  std::string input;
  std::string expectedLog = kStartup;
  for (const auto& c : cases) {
    input += frameBytes(c.message) + frameBytes(kVersion);
    expectedLog += c.record;
  }
  expectedLog += "Failed to read message size.\nExiting due to message parse failure.\n" + kShutdown;

  const Session session = runSession(input);
  EXPECT_EQ(session.frames, std::vector<std::string>(std::size(cases), kVersionReply));
  EXPECT_EQ(session.log, expectedLog);
  EXPECT_EQ(session.exitStatus, 0);
}

// A handler whose argument does not convert: the request is answered with
// null, and the record quotes the whole request, whether it was plain JSON
// (read as its parts) or not (read by the general parser).
TEST(HostProcess, ArgumentsThatDoNotConvertAreAnsweredNullAndLoggedWithTheRequest) {
  const Malformed cases[] = {
      {"[\"4\",[\"serial_is_open\",[1]]]", "Type is not convertible to string: [\"4\",[\"serial_is_open\",[1]]]\n\n"},
      {"[\"4\", /* c */ [\"serial_is_open\",[1]]]",
       "Type is not convertible to string: [\"4\",[\"serial_is_open\",[1]]]\n\n"},
      {"[\"5\",[\"serial_is_open\",{\"a\":1.5}]]",
       "Type is not convertible to string: [\"5\",[\"serial_is_open\",{\"a\":1.5}]]\n\n"},
  };
  std::string input;
  std::string expectedLog = kStartup;
  std::vector<std::string> expectedFrames;
  for (const auto& c : cases) {
    input += frameBytes(c.message);
    expectedLog += c.record;
    const std::string id = c.message.substr(2, 1);
    expectedFrames.push_back("[\"@\",\"" + id + "\",null]\n");
  }
  expectedLog += "Failed to read message size.\nExiting due to message parse failure.\n" + kShutdown;

  const Session session = runSession(input);
  EXPECT_EQ(session.frames, expectedFrames);
  EXPECT_EQ(session.log, expectedLog);
  EXPECT_EQ(session.exitStatus, 0);
}

struct Ending {
  std::string input;
  std::string records;  // log between the startup and shutdown lines
  bool followed;        // a well-formed request follows, and must not be served
};

TEST(HostProcess, EndsOnUnusableOrEmptyMessages) {
  const std::string parseFailure = "Exiting due to message parse failure.\n";
  const Ending cases[] = {
      {"", "Failed to read message size.\n" + parseFailure, false},
      {std::string("\x05\x00", 2), "Failed to read message size.\n" + parseFailure, false},
      {lengthBytes(0), "Exiting due to empty message.\n", true},
      {frameBytes("{}"), "Exiting due to empty message.\n", true},
      {frameBytes("[]"), "Exiting due to empty message.\n", true},
      {frameBytes("null"), "Exiting due to empty message.\n", true},
      {frameBytes("// only a comment\nnull"), "Exiting due to empty message.\n", true},
      {lengthBytes(1048577), "Message size too large: 1048577\n" + parseFailure, true},
      {lengthBytes(0xFFFFFFFFu), "Message size too large: 4294967295\n" + parseFailure, true},
      {lengthBytes(10) + "[\"1\",", "Failed to read message of size 10.\n" + parseFailure, false},
      {frameBytes("[\"1\",[\"version\""),
       "Failed to parse message:\n* Line 1, Column 16\n  Missing ',' or ']' in array declaration\n" +
           parseFailure,
       true},
  };
  for (const auto& c : cases) {
    const Session session = runSession(c.followed ? c.input + frameBytes(kVersion) : c.input);
    EXPECT_TRUE(session.frames.empty()) << c.records;
    EXPECT_EQ(session.log, kStartup + c.records + kShutdown);
    EXPECT_EQ(session.exitStatus, 0);
  }
}

TEST(HostProcess, AcceptsAFrameOfExactlyTheLimit) {
  // A request padded with white space to 1048576 bytes.
  std::string body = "[\"big\",[\"version\"]]";
  body += std::string(1048576 - body.size(), ' ');
  const Session session = runSession(frameBytes(body));
  ASSERT_EQ(session.frames.size(), 1u);
  EXPECT_EQ(session.frames[0], "[\"@\",\"big\",\"2.1.2.1\"]\n");
}

TEST(HostProcess, IgnoresBrowserArguments) {
  const std::vector<std::vector<std::string>> argumentLists = {
      {"chrome-extension://abcdefghijklmnopabcdefghijklmnop/"},
      {"/home/user/.mozilla/native-messaging-hosts/x.json", "devices@example.org"},
  };
  for (const auto& args : argumentLists) {
    const Session session = runSession(frameBytes(kVersion), args);
    EXPECT_EQ(session.frames, std::vector<std::string>{kVersionReply});
    EXPECT_EQ(session.exitStatus, 0);
  }
}

TEST(HostProcess, KeepsServingWhenTheBrowserStopsReading) {
  HostProcess host;
  host.closeOutput();
  for (int i = 0; i < 50; ++i) host.send(kVersion);
  host.send("[\"x\",[\"unknown\"]]");
  EXPECT_TRUE(host.waitForLog("Unrecognized message")) << host.log();
  EXPECT_EQ(host.waitExit(), 0);
  EXPECT_NE(host.log().find(kShutdown), std::string::npos);
}

}  // namespace
