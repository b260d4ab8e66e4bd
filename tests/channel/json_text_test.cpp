#include "channel/json_text.h"

#include <string>

#include <gtest/gtest.h>
#include <json/value.h>

#include "channel/nmh_writer.h"

namespace {

Json::Value stringValue(const std::string& bytes) { return Json::Value(bytes.data(), bytes.data() + bytes.size()); }

struct Case {
  std::string input;     // string contents
  std::string expected;  // the quoted text written
};

const Case kStrings[] = {
    {"", "\"\""},
    {"plain", "\"plain\""},
    {"quote\" backslash\\ slash/", "\"quote\\\" backslash\\\\ slash/\""},
    {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
    {std::string("\x01\x1f\x00", 3), "\"\\u0001\\u001F\\u0000\""},
    {"\x7f", "\"\x7f\""},
    {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\x8c", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\x8c\""},  // UTF-8 unescaped
    {"a\xff" "b", "\"a\xef\xbf\xbd" "b\""},          // invalid byte: U+FFFD
    {"\xc3", "\"\xef\xbf\xbd\""},                    // truncated sequence
    {"\xed\xa0\x80", "\"\xef\xbf\xbd\""},  // an encoded surrogate is one invalid sequence
};

TEST(CompactJsonText, EscapesStringsByteForByte) {
  for (const auto& c : kStrings) {
    EXPECT_EQ(compactJsonText(stringValue(c.input)), c.expected + "\n");
  }
}

TEST(CompactJsonText, CompactWithSortedKeysAndFinalLineFeed) {
  Json::Value value(Json::arrayValue);
  value.append("@");
  value.append(Json::Value());
  value.append(true);
  value.append(-7);
  value.append(Json::UInt64(4294967296ULL));
  value.append(1.5);
  Json::Value object(Json::objectValue);
  object["vendor_id"] = 1;
  object["path"] = "/dev/hidraw0";
  object["locked"] = 0;
  object["key\n"] = Json::Value(Json::arrayValue);
  value.append(object);
  EXPECT_EQ(compactJsonText(value),
            "[\"@\",null,true,-7,4294967296,1.5,{\"key\\n\":[],\"locked\":0,\"path\":\"/dev/hidraw0\",\"vendor_id\":1}]\n");
}

TEST(NMHWriter, FrameOfArrayHoldingOne) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  {
    NMHWriter writer(fds[1]);
    Json::Value value(Json::arrayValue);
    value.append(1);
    writer.writeMessage(value);
  }
  char bytes[16] = {};
  const ssize_t got = read(fds[0], bytes, sizeof bytes);
  close(fds[0]);
  close(fds[1]);
  ASSERT_EQ(got, 8);
  EXPECT_EQ(std::string(bytes, 8), std::string("\x04\x00\x00\x00[1]\n", 8));
}

}  // namespace
