#include "codec/base64.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Every byte that is not in the alphabet, '=' included, decodes as 0 (like 'A').
// The tables are made by the compiler: built at start, they cost every
// start of the host its instructions and two written pages.
constexpr std::array<unsigned char, 256> makeDecodingTable() {
  std::array<unsigned char, 256> table{};
  for (unsigned char position = 0; position < 64; ++position) {
    table[static_cast<unsigned char>(kAlphabet[position])] = position;
  }
  return table;
}

constexpr std::array<unsigned char, 256> kDecodingTable = makeDecodingTable();

// The decoding table once per position in a group of four characters, each
// entry shifted to its place in the group's 24 bits: a whole group is four
// lookups and three ORs.
struct GroupTables {
  std::array<std::uint32_t, 256> at[4];
};

constexpr GroupTables makeGroupTables() {
  GroupTables tables{};
  for (int c = 0; c < 256; ++c) {
    const std::uint32_t sextet = kDecodingTable[static_cast<std::size_t>(c)];
    for (int position = 0; position < 4; ++position) {
      tables.at[position][static_cast<std::size_t>(c)] = sextet << (18 - 6 * position);
    }
  }
  return tables;
}

constexpr GroupTables kGroupTables = makeGroupTables();

// Reads character `index` of the text as its 6-bit value; positions past the
// end read as 0 so that a text whose length is not a multiple of 4 never makes
// the decoder read beyond it.
unsigned sextet(const char* text, std::int64_t count, std::int64_t index) {
  if (index >= count) return 0;
  return kDecodingTable[static_cast<unsigned char>(text[index])];
}

// Appends one decoded byte unless the result is already full: groups may yield
// more bytes than the computed length, and those are dropped.
void put(unsigned char* out, std::int64_t length, std::int64_t& written, unsigned value) {
  if (written < length) out[written++] = static_cast<unsigned char>(value & 0xFF);
}

// Every 12 bits as their two characters, the first in the low byte: stored
// as they are on a little-endian machine, the pair comes out in order. A
// table of 8 KiB, made by the compiler.
struct CharacterPairs {
  std::uint16_t of[4096];
};

constexpr CharacterPairs makeCharacterPairs() {
  CharacterPairs pairs{};
  for (int bits = 0; bits < 4096; ++bits) {
    pairs.of[bits] = static_cast<std::uint16_t>(static_cast<unsigned char>(kAlphabet[bits >> 6]) |
                                                static_cast<unsigned char>(kAlphabet[bits & 63]) << 8);
  }
  return pairs;
}

constexpr CharacterPairs kCharacterPairs = makeCharacterPairs();

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the character pairs are stored little-endian");

// Writes the 4 * ceil(count / 3) characters of the encoding to `out`.
// Six bytes at a time from an 8-byte load (the loop stops while 8 remain to
// be read), then three at a time: two table lookups per three bytes.
void encodeInto(char* out, const void* data, std::size_t count) {
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  std::size_t i = 0;
  for (; i + 8 <= count; i += 6, out += 8) {
    std::uint64_t loaded;
    std::memcpy(&loaded, bytes + i, sizeof loaded);
    const std::uint64_t bits = __builtin_bswap64(loaded) >> 16;  // the six bytes, first one highest
    const std::uint64_t text = std::uint64_t{kCharacterPairs.of[(bits >> 36) & 0xFFF]} |
                               std::uint64_t{kCharacterPairs.of[(bits >> 24) & 0xFFF]} << 16 |
                               std::uint64_t{kCharacterPairs.of[(bits >> 12) & 0xFFF]} << 32 |
                               std::uint64_t{kCharacterPairs.of[bits & 0xFFF]} << 48;
    std::memcpy(out, &text, sizeof text);
  }
  for (; i + 3 <= count; i += 3, out += 4) {
    const std::uint32_t bits = std::uint32_t{bytes[i]} << 16 | std::uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
    std::memcpy(out, &kCharacterPairs.of[bits >> 12], 2);
    std::memcpy(out + 2, &kCharacterPairs.of[bits & 0xFFF], 2);
  }
  const std::size_t left = count - i;
  if (left == 1) {
    const unsigned a = bytes[i];
    *out++ = kAlphabet[a >> 2];
    *out++ = kAlphabet[(a & 3) << 4];
    *out++ = '=';
    *out++ = '=';
  } else if (left == 2) {
    const unsigned a = bytes[i], b = bytes[i + 1];
    *out++ = kAlphabet[a >> 2];
    *out++ = kAlphabet[((a & 3) << 4) | (b >> 4)];
    *out++ = kAlphabet[(b & 15) << 2];
    *out++ = '=';
  }
}

}  // namespace

char* base64(const void* data, int count, int* outLength) {
  if (count < 0) count = 0;
  const std::int64_t textLength = (static_cast<std::int64_t>(count) + 2) / 3 * 4;
  if (textLength > INT_MAX - 1) {
    *outLength = -1;
    return nullptr;
  }
  *outLength = static_cast<int>(textLength);
  char* text = static_cast<char*>(std::malloc(static_cast<std::size_t>(textLength) + 1));
  if (text == nullptr) return nullptr;

  encodeInto(text, data, static_cast<std::size_t>(count));
  text[textLength] = '\0';
  return text;
}

int unbase64Length(const char* text, int count) {
  if (count < 2) return 0;
  // Only the last two positions are looked at, each on its own.
  const int padding = (text[count - 1] == '=' ? 1 : 0) + (text[count - 2] == '=' ? 1 : 0);
  return static_cast<int>((3 * static_cast<std::int64_t>(count)) / 4 - padding);
}

void unbase64Into(const char* text, int count, unsigned char* out, int length) {
  const int padding = (text[count - 1] == '=' ? 1 : 0) + (text[count - 2] == '=' ? 1 : 0);
  const std::int64_t n = count;
  // Whole groups whose three bytes all fit: four lookups and three ORs each.
  const std::int64_t wholeGroups = n - padding >= 4 ? (n - padding) / 4 : 0;
  const std::int64_t quickGroups = std::min<std::int64_t>(wholeGroups, length / 3);
  const unsigned char* in = reinterpret_cast<const unsigned char*>(text);
  unsigned char* to = out;
  for (std::int64_t group = 0; group < quickGroups; ++group, in += 4, to += 3) {
    const std::uint32_t bits = kGroupTables.at[0][in[0]] | kGroupTables.at[1][in[1]] | kGroupTables.at[2][in[2]] |
                               kGroupTables.at[3][in[3]];
    to[0] = static_cast<unsigned char>(bits >> 16);
    to[1] = static_cast<unsigned char>(bits >> 8);
    to[2] = static_cast<unsigned char>(bits);
  }
  std::int64_t written = quickGroups * 3;
  std::int64_t i = quickGroups * 4;
  for (; i <= n - padding - 4; i += 4) {
    const unsigned w = sextet(text, n, i), x = sextet(text, n, i + 1);
    const unsigned y = sextet(text, n, i + 2), z = sextet(text, n, i + 3);
    put(out, length, written, (w << 2) | (x >> 4));
    put(out, length, written, (x << 4) | (y >> 2));
    put(out, length, written, (y << 6) | z);
  }
  if (padding > 0) {
    const unsigned w = sextet(text, n, i), x = sextet(text, n, i + 1);
    const unsigned y = sextet(text, n, i + 2);
    put(out, length, written, (w << 2) | (x >> 4));
    if (padding == 1) put(out, length, written, (x << 4) | (y >> 2));
  }
  // Result bytes that no decoded group covers are zero.
  if (written < length) std::memset(out + written, 0, static_cast<std::size_t>(length - written));
}

unsigned char* unbase64(const char* text, int count, int* outLength) {
  const int length = unbase64Length(text, count);
  *outLength = length;
  if (length <= 0) return nullptr;
  unsigned char* out = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(length)));
  if (out == nullptr) return nullptr;
  unbase64Into(text, count, out, length);
  return out;
}

void appendBase64(std::string& out, const void* data, std::size_t count) {
  const std::size_t start = out.size();
  out.resize(start + (count + 2) / 3 * 4);
  encodeInto(&out[start], data, count);
}

std::string base64Text(const void* data, std::size_t count) {
  if (count == 0 || count > static_cast<std::size_t>(INT_MAX)) return std::string();
  int length = 0;
  char* text = base64(data, static_cast<int>(count), &length);
  std::string result;
  if (text != nullptr && length > 0) result.assign(text, static_cast<std::size_t>(length));
  std::free(text);
  return result;
}
