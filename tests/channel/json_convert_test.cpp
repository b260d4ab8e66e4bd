#include "channel/json_convert.h"

#include <string>

#include <memory>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

namespace {

Json::Value parse(const std::string& text) {
  // Values built through the parser, as requests are.
  Json::Value value;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << text;
  return value;
}

// For each JSON text: the three conversions' outcomes ("" = converts, otherwise the failure text).
struct Row {
  std::string json;
  std::string text;
  std::string textError;
  unsigned long long unsignedValue;
  std::string unsignedError;
  long long signedValue;
  std::string signedError;
};

const std::string kNoString = "Type is not convertible to string";
const std::string kNoUint = "Type is not convertible to uint";
const std::string kNoInt = "Type is not convertible to int";
const std::string kNegative = "Negative integer can not be converted to unsigned integer";
const std::string kRealUnsigned = "Real out of unsigned integer range";
const std::string kIntSigned = "integer out of signed integer range";
const std::string kRealSigned = "Real out of signed integer range";

const Row kRows[] = {
    // json            text     textError  unsigned     unsignedError  signed        signedError
    {"null",           "",      "",        0,           "",            0,            ""},
    {"true",           "true",  "",        1,           "",            1,            ""},
    {"false",          "false", "",        0,           "",            0,            ""},
    {"\"64\"",         "64",    "",        0,           kNoUint,       0,            kNoInt},
    {"64",             "",      kNoString, 64,          "",            64,           ""},
    {"-1",             "",      kNoString, 0,           kNegative,     -1,           ""},
    {"4294967295",     "",      kNoString, 4294967295u, "",            0,            kIntSigned},
    {"4294967296",     "",      kNoString, 0,           kRealUnsigned, 0,            kRealSigned},
    {"2147483647",     "",      kNoString, 2147483647,  "",            2147483647,   ""},
    {"-2147483648",    "",      kNoString, 0,           kNegative,     -2147483648LL, ""},
    {"-2147483649",    "",      kNoString, 0,           kNegative,     0,            kRealSigned},
    {"100.9",          "",      kNoString, 100,         "",            100,          ""},
    {"-1.5",           "",      kNoString, 0,           kRealUnsigned, -1,           ""},
    {"4294967295.5",   "",      kNoString, 0,           kRealUnsigned, 0,            kRealSigned},
    {"[]",             "",      kNoString, 0,           kNoUint,       0,            kNoInt},
    {"{}",             "",      kNoString, 0,           kNoUint,       0,            kNoInt},
};

template <typename F>
std::string failureOf(F convert) {
  try {
    convert();
  } catch (const ConversionError& e) {
    return e.what();
  }
  return "";
}

TEST(ArgumentConversions, Table) {
  for (const auto& row : kRows) {
    const Json::Value value = parse(row.json);
    EXPECT_EQ(failureOf([&] { toText(value); }), row.textError) << row.json;
    EXPECT_EQ(failureOf([&] { toUnsigned(value); }), row.unsignedError) << row.json;
    EXPECT_EQ(failureOf([&] { toSigned(value); }), row.signedError) << row.json;
    if (row.textError.empty()) {
      EXPECT_EQ(toText(value), row.text) << row.json;
    }
    if (row.unsignedError.empty()) {
      EXPECT_EQ(toUnsigned(value), row.unsignedValue) << row.json;
    }
    if (row.signedError.empty()) {
      EXPECT_EQ(toSigned(value), row.signedValue) << row.json;
    }
  }
}

TEST(ArgumentConversions, TextKeepsEmbeddedNul) {
  const std::string bytes("a\0b", 3);
  EXPECT_EQ(toText(Json::Value(bytes.data(), bytes.data() + 3)), bytes);
}

}  // namespace
