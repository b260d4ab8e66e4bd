// Fuzz target: base64 both ways. Any bytes decode within the length rules
// (never a read or write outside the buffers); any bytes encode to text of
// the alphabet that decodes back to exactly those bytes.

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "codec/base64.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "base64: %s\n", what);
  std::abort();
}

void decodeAnything(const char* text, int count) {
  int length = -12345;
  unsigned char* bytes = unbase64(text, count, &length);
  if (count < 2) {
    if (bytes != nullptr || length != 0) fail("a text of fewer than 2 characters decoded");
    return;
  }
  const int padding = (text[count - 1] == '=') + (text[count - 2] == '=');
  const int expected = static_cast<int>((3 * static_cast<std::int64_t>(count)) / 4) - padding;
  if (length != expected) fail("decoded length breaks the rule");
  if ((bytes != nullptr) != (expected > 0)) fail("a buffer exactly when the length is positive");
  // Touch every byte, so the sanitizer sees a buffer shorter than its length.
  unsigned sum = 0;
  for (int i = 0; i < length; ++i) sum += bytes[i];
  (void)sum;
  std::free(bytes);
}

bool isAlphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

void roundTrip(const std::uint8_t* data, int count) {
  int textLength = -1;
  char* text = base64(data, count, &textLength);
  if (text == nullptr) fail("encoding failed");
  if (textLength != (count + 2) / 3 * 4) fail("encoded length breaks the rule");
  if (text[textLength] != '\0') fail("text not terminated");
  const int padding = (3 - count % 3) % 3;
  for (int i = 0; i < textLength; ++i) {
    const bool padPosition = i >= textLength - padding;
    if (padPosition ? text[i] != '=' : !isAlphabet(text[i])) fail("a character outside the alphabet");
  }
  if (count > 0) {
    int length = -1;
    unsigned char* bytes = unbase64(text, textLength, &length);
    if (bytes == nullptr || length != count || std::memcmp(bytes, data, static_cast<std::size_t>(count)) != 0) {
      fail("encode then decode did not give the bytes back");
    }
    std::free(bytes);
  }
  std::free(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > INT_MAX / 2) return 0;
  const int count = static_cast<int>(size);
  // An exact-size copy: a read past the text's end is caught.
  char* text = static_cast<char*>(std::malloc(size == 0 ? 1 : size));
  if (size > 0) std::memcpy(text, data, size);
  decodeAnything(text, count);
  std::free(text);
  roundTrip(data, count);
  return 0;
}
