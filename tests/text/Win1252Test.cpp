/*
 * Checks the conversion between Windows-1252 bytes and QString in both directions. The range 0x80
 * to 0x9F is compared with a table, the other bytes with their own numbers, and characters without
 * a byte must turn into question marks.
 */
#include "text/qt/Win1252.h"

#include <gtest/gtest.h>

#include <string>

namespace tastrel {
namespace {

TEST(Win1252, MapsTheHighControlRangeByTheCodePage) {
  // Indexed by byte less 0x80: 0x96 is entry 22, 0x2013. The five unassigned bytes 0x81, 0x8D,
  // 0x8F, 0x90 and 0x9D keep their own numbers.
  const char16_t expected[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
  };
  for (int b = 0x80; b <= 0x9F; ++b) {
    const std::string byte(1, static_cast<char>(b));
    const QString converted = fromWin1252(byte);
    // Stops the test on a wrong length, since at(0) needs a character to read.
    ASSERT_EQ(converted.size(), 1);
    EXPECT_EQ(converted.at(0).unicode(), expected[b - 0x80]) << "byte " << b;
    EXPECT_EQ(toWin1252(converted), byte) << "byte " << b;
  }
  EXPECT_EQ(fromWin1252("\x96"), QString(QChar(0x2013)));
}

TEST(Win1252, EveryByteRoundTrips) {
  std::string all;
  // The string starts with a zero byte, so the size check below also shows that a zero does not
  // end the text.
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const QString converted = fromWin1252(all);
  ASSERT_EQ(converted.size(), 256);
  for (int b = 0; b < 256; ++b) {
    // Bytes 0x80 to 0x9F are left to the table test; here they only have to survive the round
    // trip.
    if (b < 0x80 || b >= 0xA0) {
      EXPECT_EQ(converted.at(b).unicode(), b) << "byte " << b;
    }
  }
  EXPECT_EQ(toWin1252(converted), all);
}

TEST(Win1252, UnmappableCharactersBecomeOneQuestionMarkEach) {
  EXPECT_EQ(toWin1252(QString::fromUtf8("a\u0100b")), "a?b");
  EXPECT_EQ(toWin1252(QString::fromUtf8("\u4e2d\u6587")), "??");
  EXPECT_EQ(toWin1252(QString::fromUtf8("x\U0001F3B9y")), "x?y");  // outside the BMP: one character
  EXPECT_EQ(toWin1252(QString::fromUtf8("\u20ac \u00e9")), "\x80 \xE9");
  EXPECT_EQ(toWin1252(QString()), "");
}

}  // namespace
}  // namespace tastrel
