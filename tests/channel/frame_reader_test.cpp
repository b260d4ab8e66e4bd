#include "channel/frame_reader.h"

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "channel/json_text.h"
#include "support/host_process.h"

namespace {

std::string lengthBytes(std::uint32_t length) {
  std::string bytes(4, '\0');
  std::memcpy(&bytes[0], &length, 4);
  return bytes;
}

// Feeds `input` through a real pipe, `chunk` bytes per write, then closes it,
// and reads one message. The writer runs on its own thread so that inputs
// larger than the pipe buffer work.
bool readFrom(const std::string& input, Json::Value& root, std::size_t chunk = 0) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  std::thread writer([&] {
    const std::size_t step = chunk == 0 ? input.size() : chunk;
    for (std::size_t done = 0; done < input.size(); done += step) {
      if (write(fds[1], input.data() + done, std::min(step, input.size() - done)) < 0) break;
    }
    close(fds[1]);
  });
  FrameReader reader(fds[0]);
  const bool ok = reader.readMessage(root);
  writer.join();
  close(fds[0]);
  return ok;
}

TEST(FrameReader, AcceptsBodyOfExactlyTheLimit) {
  // ["xxx...x"] padded to 1048576 bytes.
  const std::string body = "[\"" + std::string(kMaxMessageSize - 4, 'x') + "\"]";
  ASSERT_EQ(body.size(), kMaxMessageSize);
  Json::Value root;
  ASSERT_TRUE(readFrom(lengthBytes(kMaxMessageSize) + body, root));
  EXPECT_EQ(root[0].asString().size(), kMaxMessageSize - 4);
}

struct Refused {
  std::string input;
  const char* why;
};

TEST(FrameReader, RefusesUnusableFrames) {
  const Refused cases[] = {
      {lengthBytes(kMaxMessageSize + 1) + "[1]", "one above the limit"},
      {lengthBytes(0xFFFFFFFFu), "largest length"},
      {"", "end of input"},
      {std::string("\x03\x00", 2), "two length bytes"},
      {lengthBytes(10) + "[1,2]", "short body"},
      {lengthBytes(5) + "[1,2", "invalid JSON"},
      {lengthBytes(3) + "[1,", "truncated JSON"},
      {lengthBytes(4) + "[1,]", "trailing comma"},
      {lengthBytes(200000) + std::string(100000, '[') + std::string(100000, ']'), "nested too deeply"},
  };
  for (const auto& c : cases) {
    Json::Value root;
    EXPECT_FALSE(readFrom(c.input, root)) << c.why;
  }
}

struct Parsed {
  std::string body;
  std::string expected;  // compact text of the value read
};

TEST(FrameReader, ParsesLikeTheBrowserExpects) {
  const Parsed cases[] = {
      {"[1,2] and more", "[1,2]"},
      {"// comment\n[\"1\",[\"version\"]]", "[\"1\",[\"version\"]]"},
      {"/* block */ [3]", "[3]"},
      {"\"bare\"", "\"bare\""},
      {"7", "7"},
      {"{\"b\":1,\"a\":2}", "{\"a\":2,\"b\":1}"},
  };
  for (const auto& c : cases) {
    Json::Value root;
    ASSERT_TRUE(readFrom(lengthBytes(static_cast<std::uint32_t>(c.body.size())) + c.body, root)) << c.body;
    EXPECT_EQ(compactJsonText(root), c.expected + "\n");
  }
}

TEST(FrameReader, ZeroLengthEmptiesTheMessage) {
  Json::Value array(Json::arrayValue);
  array.append(1);
  ASSERT_TRUE(readFrom(lengthBytes(0) + lengthBytes(3) + "[1]", array));
  EXPECT_TRUE(array.isArray());
  EXPECT_TRUE(array.empty());

  Json::Value text("left over");
  ASSERT_TRUE(readFrom(lengthBytes(0), text));
  EXPECT_TRUE(text.isNull());
}

TEST(FrameReader, FrameSplitAtEveryByte) {
  const std::string body = "[\"9\",[\"version\"]]";
  Json::Value root;
  ASSERT_TRUE(readFrom(frameBytes(body), root, 1));
  EXPECT_EQ(root[0].asString(), "9");
  EXPECT_EQ(root[1][0].asString(), "version");
}

}  // namespace
