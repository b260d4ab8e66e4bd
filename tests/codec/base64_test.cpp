#include "codec/base64.h"

#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace {

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

std::string encode(const std::string& bytes, int* length) {
  std::unique_ptr<char, FreeDeleter> text(base64(bytes.data(), static_cast<int>(bytes.size()), length));
  EXPECT_NE(text, nullptr);
  EXPECT_EQ(text.get()[*length], '\0');
  return std::string(text.get(), static_cast<std::size_t>(*length));
}

// Decodes; `ok` tells whether a buffer came back.
std::string decode(const std::string& text, int* length, bool* ok) {
  std::unique_ptr<unsigned char, FreeDeleter> bytes(unbase64(text.data(), static_cast<int>(text.size()), length));
  *ok = bytes != nullptr;
  if (!bytes) return std::string();
  return std::string(reinterpret_cast<const char*>(bytes.get()), static_cast<std::size_t>(*length));
}

struct Vector {
  std::string bytes;
  std::string text;
};

const Vector kVectors[] = {
    {"f", "Zg=="},       {"fo", "Zm8="},        {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    {std::string(1, '\0'), "AA=="},             {"\xFF\xFF", "//8="},
    {"\xFB\xEF\xBE", "++++"},
    {"Many hands make light work, and fewer bytes heavy.",
     "TWFueSBoYW5kcyBtYWtlIGxpZ2h0IHdvcmssIGFuZCBmZXdlciBieXRlcyBoZWF2eS4="},
};

TEST(Base64, KnownVectorsBothWays) {
  for (const auto& vector : kVectors) {
    int length = -5;
    EXPECT_EQ(encode(vector.bytes, &length), vector.text);
    EXPECT_EQ(length, static_cast<int>(vector.text.size()));
    bool ok = false;
    EXPECT_EQ(decode(vector.text, &length, &ok), vector.bytes) << vector.text;
    EXPECT_TRUE(ok);
    EXPECT_EQ(length, static_cast<int>(vector.bytes.size()));
  }
}

TEST(Base64, EmptyInputEncodesToEmptyText) {
  int length = -5;
  EXPECT_EQ(encode("", &length), "");
  EXPECT_EQ(length, 0);
}

TEST(Base64, EncodedLengthForEveryRemainder) {
  std::string bytes;
  for (int n = 0; n < 40; ++n) {
    int length = 0;
    const std::string text = encode(bytes, &length);
    EXPECT_EQ(length, (n + 2) / 3 * 4);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    bool ok = false;
    if (n > 0) {
      EXPECT_EQ(decode(text, &length, &ok), bytes);
    }
    bytes += static_cast<char>(n * 37);
  }
}

TEST(Base64, TooShortTextGivesNullAndZero) {
  for (const std::string text : {"", "A", "="}) {
    int length = -5;
    bool ok = true;
    decode(text, &length, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(length, 0);
  }
}

struct Odd {
  std::string text;
  int length;          // reported length
  std::string prefix;  // bytes that must start the result (when length > 0)
};

// Odd texts decode by the length rule, taking foreign characters as 0.
const Odd kOddTexts[] = {
    {"==", -1, ""},
    {"A=", 0, ""},
    {"AA=", 1, ""},        // length 2 - 1 padding
    {"A==", 0, ""},
    {"AAAA", 3, std::string(3, '\0')},
    {"!!!!", 3, std::string(3, '\0')},
    {"AAA=", 2, std::string(2, '\0')},
    {"AA==", 1, std::string(1, '\0')},
    {"Zm9v=Y", 3, "foo"},  // '=' next to last, last not: still one padding
    {"Zm 9v", 3, ""},      // white space is a character like any other
    {"Zm9vYg", 4, "foo"},  // length not a multiple of four: only full groups
    {"Zm9vYmFy\n", 6, "foobar"},
};

TEST(Base64, OddTextsFollowTheLengthRule) {
  for (const auto& odd : kOddTexts) {
    int length = -5;
    bool ok = false;
    const std::string bytes = decode(odd.text, &length, &ok);
    EXPECT_EQ(length, odd.length) << odd.text;
    EXPECT_EQ(ok, odd.length > 0) << odd.text;
    if (ok) {
      EXPECT_EQ(bytes.size(), static_cast<std::size_t>(odd.length));
      EXPECT_EQ(bytes.substr(0, odd.prefix.size()), odd.prefix) << odd.text;
    }
  }
}

TEST(Base64, TextHelperGivesEmptyForNoBytes) {
  EXPECT_EQ(base64Text("", 0), "");
  EXPECT_EQ(base64Text("foobar", 6), "Zm9vYmFy");
}

}  // namespace
