#pragma once
// A strict UTF-8 check (RFC 3629: shortest forms only, no surrogates, nothing
// above U+10FFFF), written apart from the host's own so that the fuzz targets
// judge the host's output by a second opinion.

#include <cstddef>
#include <string>

inline bool isValidUtf8(const std::string& text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  for (std::size_t i = 0; i < size;) {
    const unsigned lead = bytes[i];
    std::size_t extra;
    unsigned low = 0x80, high = 0xBF;  // range of the first continuation byte
    if (lead < 0x80) { i += 1; continue; }
    if (lead >= 0xC2 && lead <= 0xDF) extra = 1;
    else if (lead == 0xE0) { extra = 2; low = 0xA0; }
    else if (lead == 0xED) { extra = 2; high = 0x9F; }
    else if (lead >= 0xE1 && lead <= 0xEF) extra = 2;
    else if (lead == 0xF0) { extra = 3; low = 0x90; }
    else if (lead == 0xF4) { extra = 3; high = 0x8F; }
    else if (lead >= 0xF1 && lead <= 0xF3) extra = 3;
    else return false;
    if (size - i <= extra) return false;
    if (bytes[i + 1] < low || bytes[i + 1] > high) return false;
    for (std::size_t k = 2; k <= extra; ++k) {
      if (bytes[i + k] < 0x80 || bytes[i + k] > 0xBF) return false;
    }
    i += extra + 1;
  }
  return true;
}
