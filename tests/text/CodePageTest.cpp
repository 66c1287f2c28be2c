// Windows-1252 and UTF-8: the program's texts against the names the systems give.
#include <gtest/gtest.h>

#include <string>

#include "text/CodePage.h"

namespace tastrel {
namespace {

TEST(CodePage, EveryByteHasOneCharacterThatMapsBackToIt) {
  for (int byte = 0; byte < 256; ++byte) {
    const char32_t character = win1252Character(static_cast<unsigned char>(byte));
    EXPECT_EQ(static_cast<unsigned char>(win1252Byte(character)), byte) << byte;
  }
  EXPECT_EQ(win1252Character(0x80), U'\u20AC');
  EXPECT_EQ(win1252Character(0x96), U'\u2013');
  EXPECT_EQ(win1252Character(0x9F), U'\u0178');
  EXPECT_EQ(win1252Character(0x81), U'\u0081');  // unassigned: its own number
  EXPECT_EQ(win1252Byte(U'\u0100'), '?');
  EXPECT_EQ(win1252Byte(U'\U0001F3B9'), '?');
}

TEST(CodePage, Utf8NamesBecomeOneByteACharacter) {
  struct Case {
    std::string utf8;
    std::string win1252;
  };
  const Case cases[] = {
      {"Synth A", "Synth A"},
      {"", ""},
      {"Caf\xC3\xA9", "Caf\xE9"},           // two bytes, in Latin-1
      {"\xE2\x82\xAC 5", "\x80 5"},         // three bytes, in 0x80..0x9F
      {"\xD0\x9C\xD1\x83\xD0\xB7", "???"},  // Cyrillic: not in the code page
      {"\xF0\x9F\x8E\xB9 keys", "? keys"},  // four bytes, outside the BMP: one '?'
      {"\xC2\xA0\xC3\xBF", "\xA0\xFF"},     // the ends of the Latin-1 range
      // Bytes that begin no well-formed sequence are kept: the name was single-byte already.
      {"Caf\xE9 MIDI", "Caf\xE9 MIDI"},          // a lead byte without continuation
      {"end\xC3", "end\xC3"},                    // cut short at the end
      {"\xC0\xAF", "\xC0\xAF"},                  // overlong form of '/'
      {"\xED\xA0\x80", "\xED\xA0\x80"},          // a UTF-16 surrogate
      {"\xF4\x90\x80\x80", "\xF4\x90\x80\x80"},  // beyond U+10FFFF
      {"\x80\xC3\xA9", "\x80\xE9"},              // a stray continuation byte, then a character
  };
  for (const Case& c : cases) EXPECT_EQ(utf8ToWin1252(c.utf8), c.win1252) << c.utf8;
}

// Windows gives names in UTF-16; the port then turns their UTF-8 into the code page.
TEST(CodePage, Utf16NamesBecomeUtf8AndThenOneByteACharacter) {
  struct Case {
    std::u16string utf16;
    std::string utf8;
    std::string win1252;
  };
  const Case cases[] = {
      {u"", "", ""},
      {u"USB MIDI", "USB MIDI", "USB MIDI"},
      {u"Caf\u00E9", "Caf\xC3\xA9", "Caf\xE9"},                                      // two UTF-8 bytes
      {u"\u007F\u0080\u07FF\u0800", "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80", "\x7F???"},  // the length limits
      {u"A\u2013B",
       "A\xE2\x80\x93"
       "B",
       "A\x96"
       "B"},                                                       // en dash: 0x96 in the code page
      {u"\u041C\u0443\u0437", "\xD0\x9C\xD1\x83\xD0\xB7", "???"},  // Cyrillic: not in the code page
      {u"\U0001F3B9 keys", "\xF0\x9F\x8E\xB9 keys", "? keys"},     // a surrogate pair: one character
      {u"\U0010FFFF", "\xF4\x8F\xBF\xBF", "?"},                    // the last character
      {u"\uFFFD", "\xEF\xBF\xBD", "?"},
      // A surrogate without its partner: one replacement character each, the rest kept.
      {std::u16string{u'a', char16_t{0xD83C}, u'b'},
       "a\xEF\xBF\xBD"
       "b",
       "a?b"},
      {std::u16string{char16_t{0xDFB9}, u'b'},
       "\xEF\xBF\xBD"
       "b",
       "?b"},
      {std::u16string{u'a', char16_t{0xD83C}}, "a\xEF\xBF\xBD", "a?"},
      {std::u16string{char16_t{0xDFB9}, char16_t{0xD83C}}, "\xEF\xBF\xBD\xEF\xBF\xBD",
       "??"},  // reversed pair
  };
  for (const Case& c : cases) {
    const std::string utf8 = utf16ToUtf8(c.utf16);
    EXPECT_EQ(utf8, c.utf8) << c.utf8;
    EXPECT_EQ(utf8ToWin1252(utf8), c.win1252) << c.utf8;
  }
}

}  // namespace
}  // namespace tastrel
