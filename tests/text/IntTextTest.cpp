/*
 * Pins down which texts parse as 32-bit integers and how integers are written back as text. One
 * table sends each text through both syntaxes of parseInt32, whose results differ only for
 * 0x-prefixed numbers; the other tests cover bare hex digits and the writers. A refused text
 * yields an empty optional, which keeps it distinct from a parsed zero.
 */
#include "text/IntText.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tastrel {
namespace {

// What one text must give under each syntax; nullopt means that the text is refused.
struct ParseCase {
  const char* text;
  std::optional<std::int32_t> pascal;
  std::optional<std::int32_t> pascalOrC;
};

TEST(IntText, ParsesThePascalAndSettingsSyntaxes) {
  // Leading spaces pass, but a leading tab or a trailing space does not. Hex covers the whole
  // 32-bit pattern, so $FFFFFFFF is -1, while decimal stops at the signed limits. A leading zero
  // does not mean octal: 010 is ten.
  const ParseCase cases[] = {
      {"60", 60, 60},
      {"  60", 60, 60},
      {"+7", 7, 7},
      {"-1", -1, -1},
      {"$3C", 60, 60},
      {"$3c", 60, 60},
      {"$FFFFFFFF", -1, -1},
      {"$80000000", INT32_MIN, INT32_MIN},
      {"2147483647", INT32_MAX, INT32_MAX},
      {"-2147483648", INT32_MIN, INT32_MIN},
      {"2147483648", std::nullopt, std::nullopt},
      {"-2147483649", std::nullopt, std::nullopt},
      {"$100000000", std::nullopt, std::nullopt},
      {"0x1F", std::nullopt, 31},
      {"0X1f", std::nullopt, 31},
      {"010", 10, 10},
      {"", std::nullopt, std::nullopt},
      {"   ", std::nullopt, std::nullopt},
      {"-", std::nullopt, std::nullopt},
      {"$", std::nullopt, std::nullopt},
      {"0x", std::nullopt, std::nullopt},
      {"60 ", std::nullopt, std::nullopt},
      {"6 0", std::nullopt, std::nullopt},
      {"-$10", std::nullopt, std::nullopt},
      {"\t60", std::nullopt, std::nullopt},
      {"1e3", std::nullopt, std::nullopt},
      {"00000000000000000000012", 12, 12},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseInt32(c.text, IntSyntax::Pascal), c.pascal) << '"' << c.text << '"';
    EXPECT_EQ(parseInt32(c.text, IntSyntax::PascalOrC), c.pascalOrC) << '"' << c.text << '"';
  }
}

TEST(IntText, ParsesBareHexDigits) {
  EXPECT_EQ(parseHex32("7f"), 127);
  // Leading zeros don't count towards the limit: these ten digits fit, while the nine of 100000000
  // need 33 bits.
  EXPECT_EQ(parseHex32("00000000FF"), 255);
  EXPECT_EQ(parseHex32("ffffffff"), -1);
  EXPECT_EQ(parseHex32(""), std::nullopt);
  EXPECT_EQ(parseHex32(" 7f"), std::nullopt);
  EXPECT_EQ(parseHex32("-1"), std::nullopt);
  EXPECT_EQ(parseHex32("g"), std::nullopt);
  EXPECT_EQ(parseHex32("100000000"), std::nullopt);
}

TEST(IntText, WritesDecimalAndHexWithoutLocale) {
  EXPECT_EQ(decimal(0), "0");
  EXPECT_EQ(decimal(-12), "-12");
  EXPECT_EQ(decimal(INT32_MIN), "-2147483648");
  EXPECT_EQ(hexDigits(0, 2), "00");
  EXPECT_EQ(hexDigits(10, 2), "0A");
  // The width is a minimum, so 256 keeps its three digits; -1 below is written as its unsigned bit
  // pattern.
  EXPECT_EQ(hexDigits(256, 2), "100");
  EXPECT_EQ(hexDigits(-1, 2), "FFFFFFFF");
  EXPECT_EQ(invalidIntegerMessage("60 "), "'60 ' is not a valid integer value");
}

}  // namespace
}  // namespace tastrel
