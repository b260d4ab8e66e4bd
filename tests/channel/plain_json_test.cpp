// The quick reader of plain JSON against the general parser it stands in
// for: whatever it reads must be exactly the value the general parser gives,
// and whatever it cannot read exactly it must leave to the general parser.

#include "channel/plain_json.h"

#include <string>

#include <gtest/gtest.h>

#include "channel/frame_reader.h"
#include "channel/json_text.h"

namespace {

// Text with NUL bytes in it, whole.
template <std::size_t N>
std::string bytes(const char (&text)[N]) {
  return std::string(text, N - 1);
}

struct Case {
  std::string text;
  bool readQuickly;  // false: left to the general parser
};

const Case kCases[] = {
    {"[\"1\",[\"version\"]]", true},
    {" \t\r\n[ \"7\" , [ \"serial_send_raw\" , \"/dev/ttyS0\" , \"AAEC\" ] ] ", true},
    {"[\"2\",[\"serial_open_raw\",\"/dev/ttyUSB0\",{\"bitRate\":115200,\"ctsFlowControl\":0}]]", true},
    {"[\"3\",[\"read_raw\",\"/dev/hidraw0\",64,-1,0,-0,007]]", true},
    {"[true,false,null,[],{},[[[]]],{\"a\":{\"b\":[]}}]", true},
    {"{\"b\":1,\"a\":2,\"b\":[3]}", true},                         // a repeated name keeps the last value
    {bytes("[\"nul\0inside\",\"\x01\x1f raw controls\"]"), true},
    {"[\"caf\xc3\xa9\",\"\xff not UTF-8\"]", true},
    {"[999999999999999999,-999999999999999999]", true},       // 18 digits
    {"[1,2] and more", true},
    {"7abc", true},
    {"\"bare\"", true},
    {"[9999999999999999999]", false},                         // 19 digits: maybe past 64 bits
    {"[18446744073709551616]", false},
    {"[1.5,2e3,2E3,-0.0]", false},
    {"[+1]", false},
    {"[\"esc\\\"aped\",\"\\u00e9\",\"\\n\"]", false},
    {"// comment\n[1]", false},
    {"[1,/* c */2]", false},
    {"[1,]", false},
    {"{\"a\":1,}", false},
    {"[1 2]", false},
    {"{\"a\" 1}", false},
    {"{1:2}", false},
    {"[\"unterminated", false},
    {"[", false},
    {"", false},
    {"tru", false},
    {"nul", false},
    {"-", false},
    {"\xef\xbb\xbf[1]", false},                               // a byte order mark
    {bytes("\0[1]"), false},
    {"['single']", false},
    {"[NaN]", false},
    {std::string(100, '[') + std::string(100, ']'), false},  // deeper than the quick reader goes
    {std::string(40, '[') + std::string(40, ']'), true},
};

TEST(PlainJson, ReadsExactlyWhatTheGeneralParserReadsOrLeavesIt) {
  const auto general = makeRequestParser();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    Json::Value quick("untouched");
    const bool read = parsePlainJson(c.text.data(), c.text.data() + c.text.size(), quick);
    EXPECT_EQ(read, c.readQuickly);
    if (!read) {
      EXPECT_EQ(quick, Json::Value("untouched"));
      continue;
    }
    Json::Value expected;
    std::string errors;
    ASSERT_TRUE(general->parse(c.text.data(), c.text.data() + c.text.size(), &expected, &errors)) << errors;
    EXPECT_EQ(quick, expected);
    EXPECT_EQ(compactJsonText(quick), compactJsonText(expected));
  }
}

// Requests read as their parts: [id, call] with a string id, and nothing else.
const Case kRequestCases[] = {
    {"[\"1\",[\"version\"]]", true},
    {" [ \"7\" , [\"serial_send_raw\",\"/dev/ttyS0\",\"AAEC\"] ] trailing", true},
    {"[\"\",{\"a\":1}]", true},     // any call: the host checks it
    {"[\"2\",\"call\"]", true},
    {"[\"3\",null]", true},
    {bytes("[\"nul\0id\",[]]"), true},
    {"[1,[\"version\"]]", false},     // not a string id
    {"[null,[\"version\"]]", false},
    {"[\"e\\\"sc\",[\"version\"]]", false},
    {"[\"1\"]", false},               // not two elements
    {"[\"1\",[],[]]", false},
    {"[\"1\",[],]", false},
    {"[\"1\",[\"version\"]", false},
    {"[\"1\",[1.5]]", false},         // a call the quick reader cannot read
    {"{\"1\":[]}", false},
    {"\"1\"", false},
    {"", false},
};

TEST(PlainJson, ReadsRequestsAsTheGeneralParserReadsTheArray) {
  const auto general = makeRequestParser();
  for (const Case& c : kRequestCases) {
    SCOPED_TRACE(c.text);
    std::string id = "untouched";
    Json::Value call("untouched");
    const bool read = parsePlainRequest(c.text.data(), c.text.data() + c.text.size(), id, call);
    EXPECT_EQ(read, c.readQuickly);
    if (!read) {
      EXPECT_EQ(id, "untouched");
      EXPECT_EQ(call, Json::Value("untouched"));
      continue;
    }
    Json::Value expected;
    std::string errors;
    ASSERT_TRUE(general->parse(c.text.data(), c.text.data() + c.text.size(), &expected, &errors)) << errors;
    ASSERT_TRUE(expected.isArray() && expected.size() == 2u);
    EXPECT_EQ(Json::Value(id), expected[0]);
    EXPECT_EQ(call, expected[1]);
  }
}

}  // namespace
