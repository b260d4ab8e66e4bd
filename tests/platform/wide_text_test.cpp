// UTF-16 text (Windows' device strings and system messages) as UTF-8.

#include "platform/wide_text.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct Case {
  const char* what;
  std::u16string utf16;
  std::string utf8;
};

TEST(WideText, Utf16BecomesUtf8) {
  const Case cases[] = {
      {"ASCII", u"Access is denied.", "Access is denied."},
      {"German", u"Zugriff verweigert: Gerät läuft nicht.", "Zugriff verweigert: Ger\xc3\xa4t l\xc3\xa4uft nicht."},
      {"Japanese", u"アクセスが拒否されました。",
       "\xe3\x82\xa2\xe3\x82\xaf\xe3\x82\xbb\xe3\x82\xb9\xe3\x81\x8c\xe6\x8b\x92\xe5\x90\xa6\xe3\x81\x95\xe3\x82\x8c"
       "\xe3\x81\xbe\xe3\x81\x97\xe3\x81\x9f\xe3\x80\x82"},
      {"surrogate pair", u"plug \U0001F50C", "plug \xf0\x9f\x94\x8c"},
      {"empty", u"", ""},
      {"NUL kept", std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
      // A lone surrogate costs one character, not the text.
      {"high surrogate at the end", u"ab\xD83D", "ab\xef\xbf\xbd"},
      {"low surrogate alone", u"\xDD0C" "ab", "\xef\xbf\xbd" "ab"},
      {"high surrogate before a letter", u"\xD83D" "a", "\xef\xbf\xbd" "a"},
      {"two high surrogates, then a low one", u"\xD83D\xD83D\xDD0C", "\xef\xbf\xbd\xf0\x9f\x94\x8c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(utf8FromUtf16(c.utf16.data(), c.utf16.size()), c.utf8);
  }
}

// Registry strings as the wide SetupAPI and registry calls give them: a
// friendly name "Serielles USB-Gerät (COM3)" reaches the page as written, not
// with U+FFFD as from the ANSI calls in another code page.
TEST(WideText, RegistryStringsBecomeUtf8) {
  struct RegistryCase {
    const char* what;
    std::u16string value;  // as stored, terminator included where there is one
    std::size_t extraBytes;  // bytes the call reports beyond the value's units
    std::string utf8;
  };
  const RegistryCase cases[] = {
      {"German, terminated", std::u16string(u"Serielles USB-Ger\u00e4t (COM3)") + u'\0', 0,
       "Serielles USB-Ger\xc3\xa4t (COM3)"},
      {"Japanese", std::u16string(u"USB シリアル デバイス") + u'\0', 0,
       "USB \xe3\x82\xb7\xe3\x83\xaa\xe3\x82\xa2\xe3\x83\xab \xe3\x83\x87\xe3\x83\x90\xe3\x82\xa4\xe3\x82\xb9"},
      {"not terminated", u"COM7", 0, "COM7"},
      {"an odd byte after it", u"COM7", 1, "COM7"},
      {"text after the terminator", std::u16string(u"COM7\0junk", 9), 0, "COM7"},
      {"empty", u"", 0, ""},
  };
  for (const RegistryCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<unsigned char> bytes;
    for (const char16_t unit : c.value) {
      bytes.push_back(static_cast<unsigned char>(unit & 0xFF));
      bytes.push_back(static_cast<unsigned char>(unit >> 8));
    }
    bytes.resize(bytes.size() + c.extraBytes, 0x41);
    EXPECT_EQ(utf8FromRegistryText(bytes.data(), bytes.size()), c.utf8);
  }
}

}  // namespace
