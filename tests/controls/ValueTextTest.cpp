/*
 * Checks the two functions that describe a control's value: valueText, which turns a kind and a
 * position within Min and Max into display text, and largeChangeFor, which gives the kind's large
 * step. Most checks go through the helper text(), which keeps just the string; those about the
 * suggested default position read the whole result. The expectations are tables of literal inputs
 * and outputs, and sweeps built on allKinds() add default positions, step sizes and the corners of
 * the 32-bit range. The tests share no mutable state and can run in any order, but the last one
 * changes the process locale and puts it back.
 */
#include "controls/ValueText.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tastrel {
namespace {

using K = TShowValueKind;

constexpr std::int32_t kIntMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kIntMax = std::numeric_limits<std::int32_t>::max();

// Drops positionDefault, so a test that needs it calls valueText directly. The list is passed by
// pointer and must outlive the call; null stands for a control without items.
std::string text(K kind, std::int32_t position, std::int32_t min = 0, std::int32_t max = 127,
                 const std::vector<std::string>* items = nullptr) {
  return valueText(kind, ValueInputs{position, min, max, items}).text;
}

// Relies on the kinds being numbered from 0 without gaps. A kind added below kShowValueKindCount
// joins every sweep by itself, so the maps of defaults and steps need an entry for it unless it
// has no default and steps by 1.
std::vector<K> allKinds() {
  std::vector<K> kinds;
  for (int i = 0; i < kShowValueKindCount; ++i) kinds.push_back(static_cast<K>(i));
  return kinds;
}

TEST(ShowValueKind, KeepsTheStoredNumbering) {
  // Form descriptions store the kind as its number.
  EXPECT_EQ(static_cast<int>(K::svk), 0);
  // The samples are spread along the numbering, so a kind inserted in the middle shifts at least
  // the last one and fails here. Appending a kind and raising the count fails the final two checks
  // until they are updated.
  EXPECT_EQ(static_cast<int>(K::svkPerMax), 4);
  EXPECT_EQ(static_cast<int>(K::svkPan), 11);
  EXPECT_EQ(static_cast<int>(K::svkItems), 15);
  EXPECT_EQ(static_cast<int>(K::svkLFO), 23);
  EXPECT_EQ(static_cast<int>(K::svkTempo), 37);
  EXPECT_EQ(static_cast<int>(K::svkPanMode), 47);
  EXPECT_EQ(static_cast<int>(K::svkAltPan), 53);
  EXPECT_EQ(static_cast<int>(K::svkWaveGroupID), kShowValueKindCount - 1);
  EXPECT_EQ(kShowValueKindCount, 58);
}

struct FormulaCase {
  K kind;
  std::int32_t position;
  std::int32_t min;
  std::int32_t max;
  const char* text;
};

// The note kind is piecewise linear: 2p up to 48, 4p - 96 up to 72, 8p - 384 up to 96, then 16p -
// 1152. Position 73 gives 584 - 384 = 200, and 127 gives 2032 - 1152 = 880. Negatives take the
// last piece, so -1 gives -1168. Random pitch does likewise: p up to 10, (p - 9) * 10 up to 19,
// then (p - 18) * 100, which makes -1 into -1900.
TEST(ValueText, FormulaKinds) {
  // Percentage is Position * 100 / (Max - Min), so 22 in 10..35 gives 2200 / 25 = 88. The two-pole
  // kind takes h = Max div 2 and gives (Position - h) * 100 / h: with Max 127, h is 63, and 127
  // yields 6400 / 63 = 101, which is why the top exceeds 100%. svk125 doubles both numbers and
  // takes 100 off each, so 127 becomes 154. A note name's octave is Position div 12 - 1, hence C4
  // at 60 and, by truncation, C-2 at -12.
  const FormulaCase cases[] = {
      {K::svk, 120, 0, 127, "120"},
      {K::svk, -5, -10, 10, "-5"},
      {K::svkTempo, 120, 20, 250, "120"},
      {K::svkPercentage, 50, 0, 100, "50%"},
      {K::svkPercentage, 22, 10, 35, "88%"},  // Min is not subtracted from Position
      {K::svkPercentage, 1, 0, 3, "33%"},
      {K::svkPercentage, -50, -100, 0, "-50%"},
      {K::svkPercentage, -1, -3, 0, "-33%"},  // truncated toward zero
      {K::svkTwoPole, 0, 0, 127, "-100%"},
      {K::svkTwoPole, 63, 0, 127, "0%"},
      {K::svkTwoPole, 64, 0, 127, "1%"},
      {K::svkTwoPole, 127, 0, 127, "101%"},
      {K::svkTwoPole, 1, 0, 3, "0%"},
      {K::svkTwoPole, 0, 0, 3, "-100%"},
      {K::svkOnOFF, 0, 0, 1, "Off"},
      {K::svkOnOFF, 1, 0, 1, "On"},
      {K::svkOnOFF, 1, 1, 5, "Off"},  // compared with Min, not with 0
      {K::svkOnOFF, 2, 1, 5, "On"},
      {K::svkReverb, 0, 0, 1, "Off"},
      {K::svkReverb, 1, 0, 1, "On"},
      {K::svkPerMax, 90, 0, 127, "90/127"},
      {K::svkPerMax, 10, 0, 64, "10/64"},
      {K::svkPerMax, 22, 10, 35, "22/35"},
      {K::svkPerMax, -3, -8, -1, "-3/-1"},
      {K::svkBendUp, 2, 0, 12, "2/12"},
      {K::svkBendDown, 0, 0, 48, "0/48"},
      {K::svkRndPan, 63, 0, 63, "63/63"},
      {K::svkBenderRange, 7, 0, 24, "7/24"},
      {K::svk125, 0, 0, 100, "-100/100"},
      {K::svk125, 50, 0, 100, "0/100"},
      {K::svk125, 127, 0, 127, "154/154"},
      {K::svkGain, 0, 0, 3, "-6"},
      {K::svkGain, 1, 0, 3, "0"},
      {K::svkGain, 2, 0, 3, "6"},
      {K::svkGain, 3, 0, 3, "12"},
      {K::svkBoost, 0, 0, 3, "0"},
      {K::svkBoost, 1, 0, 3, "6"},
      {K::svkBoost, 3, 0, 3, "18"},
      {K::svkPerMax2Pole, 0, 0, 127, "-63/63"},
      {K::svkPerMax2Pole, 63, 0, 127, "0/63"},
      {K::svkPerMax2Pole, 127, 0, 127, "64/63"},
      {K::svkPerMax2Pole, -1, -1, -1, "-1/0"},  // h is -1 div 2 = 0
      {K::svkOctaveShift, 0, 0, 6, "-3/3"},
      {K::svkCoarse, 24, 0, 48, "0/24"},
      {K::svkFine, 100, 0, 100, "50/50"},
      {K::svkPEnvDpt, 1, 0, 127, "-62/63"},
      {K::svkPlusOne, 0, 0, 127, "1"},
      {K::svkPlusOne, -1, -1, 0, "0"},
      {K::svkStructure, 9, 0, 9, "10"},
      {K::svkFMXcolor, 3, 0, 3, "4"},
      {K::svkFMXdepth, 0, 0, 127, "1"},
      {K::svkVelCurve, 6, 0, 6, "7"},
      {K::svkScale, 0, 0, 127, "-64/63"},
      {K::svkScale, 64, 0, 127, "0/63"},
      {K::svkScale, 127, 0, 127, "63/63"},
      {K::svkOffset, 0, 0, 4, "-100/+100"},
      {K::svkOffset, 1, 0, 4, "-50/+100"},
      {K::svkOffset, 2, 0, 4, "0/+100"},
      {K::svkOffset, 3, 0, 4, "50/+100"},
      {K::svkOffset, 4, 0, 4, "100/+100"},
      {K::svkOffMax, 0, 0, 127, "Off"},
      {K::svkOffMax, 5, 0, 127, "5"},
      {K::svkOffMax, 1, 1, 127, "1"},  // compared with 0, not with Min
      {K::svkOffMax, -3, -5, 5, "-3"},
      {K::svkStretch, 0, 0, 10, "Off"},
      {K::svkStretch, 10, 0, 10, "10"},
      {K::svkMuteGroup, 0, 0, 31, "Off"},
      {K::svkMuteGroup, 31, 0, 31, "31"},
      {K::svkEffect, 0, 0, 127, "effect"},
      {K::svkEffect, 99, 0, 127, "effect"},
      {K::svkPan, 0, 0, 127, "L64"},
      {K::svkPan, 63, 0, 127, "L1"},
      {K::svkPan, 64, 0, 127, "MID"},
      {K::svkPan, 65, 0, 127, "R1"},
      {K::svkPan, 127, 0, 127, "R63"},
      {K::svkAltPan, 0, 0, 127, "L64"},
      {K::svkAltPan, 64, 0, 127, "MID"},
      {K::svkAltPan, 100, 0, 127, "R36"},
      {K::svkRndPitch, 0, 0, 30, "0"},
      {K::svkRndPitch, 10, 0, 30, "10"},
      {K::svkRndPitch, 11, 0, 30, "20"},
      {K::svkRndPitch, 19, 0, 30, "100"},
      {K::svkRndPitch, 20, 0, 30, "200"},
      {K::svkRndPitch, 21, 0, 30, "300"},
      {K::svkRndPitch, 30, 0, 30, "1200"},
      {K::svkRndPitch, -1, -1, 30, "-1900"},
      {K::svkNoteName, 0, 0, 127, "C-1"},
      {K::svkNoteName, 59, 0, 127, "B3"},
      {K::svkNoteName, 60, 0, 127, "C4"},
      {K::svkNoteName, 61, 0, 127, "C#4"},
      {K::svkNoteName, 127, 0, 127, "G9"},
      {K::svkNoteName, 70, 0, 127, "A#4"},
      {K::svkNoteName, -1, -20, 127, "B-1"},  // a negative remainder gives B
      {K::svkNoteName, -11, -20, 127, "B-1"},
      {K::svkNoteName, -12, -20, 127, "C-2"},
      {K::svkNoteName, -13, -20, 127, "B-2"},
      {K::svkNote, 0, 0, 127, "0"},
      {K::svkNote, 7, 0, 127, "14"},
      {K::svkNote, 49, 0, 127, "100"},
      {K::svkNote, 73, 0, 127, "200"},
      {K::svkNote, 97, 0, 127, "400"},
      {K::svkNote, 127, 0, 127, "880"},
      {K::svkNote, -1, -1, 127, "-1168"},
  };
  // The rows carry no names, so the message repeats the inputs to tell which one failed.
  for (const FormulaCase& c : cases)
    EXPECT_EQ(text(c.kind, c.position, c.min, c.max), c.text)
        << "kind " << static_cast<int>(c.kind) << " position " << c.position << " min " << c.min << " max "
        << c.max;
}

// The label follows the number the formula gives anyway: position 60 is 4 * 60 - 96 = 144, then
// "dotted quarter". A quarter note is 96 units, which fixes the other lengths.
TEST(ValueText, NoteLengthsCarryTheirLabel) {
  const std::map<std::int32_t, std::string> labelled = {
      {6, "12 thirtysecond"},  {8, "16 sixteenth triplet"},      {9, "18 dotted thirtysecond"},
      {12, "24 sixteenth"},    {16, "32 eighth triplet"},        {18, "36 dotted sixteenth"},
      {24, "48 eighth note"},  {32, "64 quarter triplet"},       {36, "72 dotted eighth"},
      {48, "96 quarter note"}, {56, "128 half triplet"},         {60, "144 dotted quarter"},
      {72, "192 half note"},   {80, "256 whole triplet"},        {84, "288 dotted half"},
      {96, "384 whole note"},  {104, "512 double note triplet"}, {108, "576 dotted whole"},
      {120, "768 Breve"},
  };
  // Starts below 0 and runs past the last label at 120, so a label leaking to a neighbouring or
  // negative position is caught.
  for (std::int32_t p = -2; p <= 130; ++p) {
    const std::string got = text(K::svkNote, p, -2, 130);
    const auto it = labelled.find(p);
    if (it != labelled.end()) {
      EXPECT_EQ(got, it->second) << "position " << p;
    } else {
      // A blank occurs only between number and label, so its absence proves that the text is the
      // bare number.
      EXPECT_EQ(got.find(' '), std::string::npos) << "position " << p << ": " << got;
    }
  }
}

TEST(ValueText, DivisionByZeroGivesZeroPercent) {
  // Min equals Max in these three calls, so the divisor Max - Min is 0 whatever the position.
  EXPECT_EQ(text(K::svkPercentage, 5, 5, 5), "0%");
  EXPECT_EQ(text(K::svkPercentage, 0, 0, 0), "0%");
  EXPECT_EQ(text(K::svkPercentage, kIntMin, kIntMin, kIntMin), "0%");
  // Integer halving truncates toward zero, so each of these Max values gives h = 0. Position -1 is
  // tried as well, because a nonzero numerator must still end in 0%.
  for (std::int32_t max : {-1, 0, 1}) {
    EXPECT_EQ(text(K::svkTwoPole, max, max, max), "0%") << "max " << max;
    EXPECT_EQ(text(K::svkTwoPole, -1, -1, max), "0%") << "max " << max;
  }
}

// The index in texts is the position, so the order of the entries matters. The last entry doubles
// as the answer for positions outside the table.
struct TableCase {
  K kind;
  std::vector<std::string> texts;
};

TEST(ValueText, TextTablesGiveTheLastTextPastTheEndAndForNegatives) {
  // The escapes are single Windows-1252 bytes, not UTF-8. A hex escape swallows any hex digit that
  // follows it, so text starting with 0-9 or a-f right after one would need a split literal.
  const TableCase cases[] = {
      {K::svk14,
       {"-100", "-70", "-50", "-40", "-30", "-20", "-10", "0", "+10", "+20", "+30", "+40", "+50", "+70",
        "+100"}},
      {K::svk15,
       {"-100", "-70", "-50", "-30", "-10", "0", "+10", "+20", "+30", "+40", "+50", "+70", "+100", "+120",
        "+150", "+200"}},
      {K::svkFilter, {"Off", "LP", "BP", "HP", "PK"}},
      {K::svkBiasDir, {"Lower", "Upper", "L&&U", "All"}},
      {K::svkSync, {"Off", "Clock", "Tap"}},
      {K::svkFadeMode, {"On-in", "On-out", "Off-in", "Off-out"}},
      {K::svkLFO,
       {"Tri /\\/", "Sin ~", "Saw /\xA6/\xA6", "Sqr \xA6\xAF\xA6_\xA6", "Trp _/\xAF\\_",
        "S&&H .\xAD\xAF\xAC_\x96", "Rnd ", "Chs"}},
      {K::svkCtrlDes,
       {"Off", "Pch", "Cut", "Res", "Lev", "Pan", "Mix", "Cho", "Rev", "PL1", "PL2", "FL1", "FL2", "AL1",
        "AL2", "pL1", "pL2", "L1R", "L2R"}},
      {K::svkPriority, {"Last", "Loudest"}},
      {K::svkVoicePrio, {"Last", "Loudest"}},
      {K::svkOutput, {"Mix", "EFX", "Output1", "Output2"}},
      {K::svkKeyMode, {"Poly", "Mono"}},
      {K::svkPortaStart, {"Pitch", "Note"}},
      {K::svkPortaType, {"Rate", "Time"}},
      {K::svkToneDelay,
       {"Normal", "Hold", "Key-interval", "Clock-sync", "Tap-sync", "Key-off-normal", "Key-off-decay"}},
      {K::svkEnvMode, {"No-sustain", "Sustain"}},
      {K::svkCtrlSrc,
       {"Off", "Sys-Ctrl 2", "Sys-Ctrl 3", "Modulation", "Breath", "Foot", "Volume", "Pan", "Expression",
        "Bender", "Aftertouch", "LFO1", "LFO2", "Velocity", "Keyfollow", "Playmate"}},
      {K::svkHFDamp,
       {"200", "250", "315", "400", "500", "630", "800", "1000", "1250", "1600", "2000", "2500", "3150",
        "4000", "5000", "6300", "8000", "Bypass"}},
      {K::svkHoldPeak, {"Off", "Hold", "Peak"}},
      {K::svkPanMode, {"Off", "Continuous", "Key-on"}},
  };
  for (const TableCase& c : cases) {
    SCOPED_TRACE("kind " + std::to_string(static_cast<int>(c.kind)));
    // Signed, so that the positions past the end can share a list with the negative ones.
    const auto count = static_cast<std::int32_t>(c.texts.size());
    // Min is the lowest integer here, which shows that tables are indexed by Position itself;
    // subtracting Min would run far past the end.
    for (std::int32_t p = 0; p < count; ++p) EXPECT_EQ(text(c.kind, p, kIntMin, kIntMax), c.texts[p]) << p;
    // Covers the first two positions past the end, a usual control maximum and both integer
    // extremes.
    for (std::int32_t p : {count, count + 1, 127, kIntMax, -1, -2, kIntMin})
      EXPECT_EQ(text(c.kind, p, kIntMin, kIntMax), c.texts.back()) << p;
  }
}

TEST(ValueText, LfoTextsHoldTheirWindows1252Bytes) {
  // Spelled as numbers, so the check does not depend on how the compiler reads the escapes in the
  // table above. The blank ending the seventh text, 0x20, is part of it.
  const std::vector<std::vector<unsigned char>> bytes = {
      {0x54, 0x72, 0x69, 0x20, 0x2F, 0x5C, 0x2F},
      {0x53, 0x69, 0x6E, 0x20, 0x7E},
      {0x53, 0x61, 0x77, 0x20, 0x2F, 0xA6, 0x2F, 0xA6},
      {0x53, 0x71, 0x72, 0x20, 0xA6, 0xAF, 0xA6, 0x5F, 0xA6},
      {0x54, 0x72, 0x70, 0x20, 0x5F, 0x2F, 0xAF, 0x5C, 0x5F},
      {0x53, 0x26, 0x26, 0x48, 0x20, 0x2E, 0xAD, 0xAF, 0xAC, 0x5F, 0x96},
      {0x52, 0x6E, 0x64, 0x20},
      {0x43, 0x68, 0x73},
  };
  for (std::int32_t p = 0; p < 8; ++p) {
    const std::string got = text(K::svkLFO, p, 0, 7);
    // Copied into unsigned char because plain char may be signed, and 0xA6 would then compare as a
    // negative number.
    EXPECT_EQ(std::vector<unsigned char>(got.begin(), got.end()), bytes[p]) << "position " << p;
  }
}

// The index is Position - Min: with Min -2, position -1 picks entry 1, "B", and position 1 asks
// for entry 3 of a three-entry list.
TEST(ValueText, ItemKindsCountFromMin) {
  const std::vector<std::string> abc = {"A", "B", "C"};
  const std::vector<std::string> channels = {" channel 1", " channel 2"};
  const std::vector<std::string> none;
  for (K kind : {K::svkItems, K::svkWaveGroup, K::svkWaveGroupID}) {
    SCOPED_TRACE(static_cast<int>(kind));
    EXPECT_EQ(text(kind, -2, -2, 5, &abc), "A");
    EXPECT_EQ(text(kind, -1, -2, 5, &abc), "B");
    EXPECT_EQ(text(kind, 0, -2, 5, &abc), "C");
    EXPECT_EQ(text(kind, 1, -2, 5, &abc), "Out of Range");
    EXPECT_EQ(text(kind, 0, 0, 15, &channels), " channel 1");  // stored as it is, leading blank included
    EXPECT_EQ(text(kind, 0, 0, 15, &none), "Out of Range");
    EXPECT_EQ(text(kind, 0, 0, 15, nullptr), "Out of Range");
    // The difference here is 4294967295, which in 32 bits would wrap to -1, so the subtraction
    // needs a wider type.
    EXPECT_EQ(text(kind, kIntMax, kIntMin, kIntMax, &abc), "Out of Range");
    EXPECT_EQ(text(kind, kIntMin, kIntMin, kIntMax, &abc), "A");
  }
  // Only the item kinds read the list.
  EXPECT_EQ(text(K::svkPerMax, 0, 0, 15, &abc), "0/15");
}

TEST(ValueText, KindsThatWritePositionDefault) {
  // A kind missing from this map must report no default at all, which differs from reporting 0.
  const std::map<K, std::int32_t> writes = {
      {K::svk14, 7},       {K::svkPan, 64},    {K::svk15, 5},       {K::svkNote, 48},   {K::svkNoteName, 60},
      {K::svkRndPitch, 0}, {K::svkSync, 0},    {K::svkFadeMode, 0}, {K::svkLFO, 0},     {K::svkCtrlDes, 0},
      {K::svkOutput, 0},   {K::svkKeyMode, 0}, {K::svkEnvMode, 0},  {K::svkAltPan, 64},
  };
  const std::vector<std::string> items = {"x"};
  for (K kind : allKinds()) {
    // Position 3 equals none of the expected defaults, so a result that merely echoed the input
    // would fail.
    const auto result = valueText(kind, ValueInputs{3, 0, 127, &items});
    const auto it = writes.find(kind);
    if (it == writes.end()) {
      EXPECT_FALSE(result.positionDefault.has_value()) << "kind " << static_cast<int>(kind);
    } else {
      // Comparing the optional with a plain number is false when it is empty, so a missing default
      // fails the check without being dereferenced.
      EXPECT_EQ(result.positionDefault, it->second) << "kind " << static_cast<int>(kind);
    }
  }
  // The defaults land on meaningful texts: 7 and 5 are where the two signed tables hold "0".
  // Position 20 lies past the fifteen texts of svk14 and gives its last one.
  EXPECT_EQ(valueText(K::svkNote, ValueInputs{48, 0, 127, nullptr}).text, "96 quarter note");
  EXPECT_EQ(valueText(K::svk14, ValueInputs{7, 0, 20, nullptr}).text, "0");
  EXPECT_EQ(valueText(K::svk14, ValueInputs{20, 0, 20, nullptr}).text, "+100");
  EXPECT_EQ(valueText(K::svk15, ValueInputs{5, 0, 20, nullptr}).text, "0");
  EXPECT_EQ(valueText(K::svk15, ValueInputs{15, 0, 20, nullptr}).text, "+200");
}

TEST(ValueText, LargeChangeByKind) {
  // Kinds left out step by 1. The steps are fixed per kind and take no account of Min and Max.
  const std::map<K, std::uint16_t> steps = {
      {K::svkPerMax, 16}, {K::svkPerMax2Pole, 16}, {K::svk125, 10},  {K::svkPan, 10},
      {K::svkTempo, 10},  {K::svkAltPan, 10},      {K::svkNote, 12}, {K::svkNoteName, 12},
      {K::svkCoarse, 12}, {K::svkFine, 12},
  };
  for (K kind : allKinds()) {
    const auto it = steps.find(kind);
    EXPECT_EQ(largeChangeFor(kind), it == steps.end() ? 1 : it->second) << "kind " << static_cast<int>(kind);
  }
}

struct ExtremeCase {
  K kind;
  std::int32_t position;
  std::int32_t min;
  std::int32_t max;
  const char* text;
};

// The formulas are exact over the whole 32-bit range: no wrap-around, no trap.
TEST(ValueText, ExtremeRangesStayExact) {
  // Intermediate results need 64 bits. For the full range the percentage divides by 4294967295, so
  // kIntMax gives 49.99..., cut to 49. With Min one below Max the divisor is 1 and the product by
  // 100 appears whole. The leftmost pan is 64 + 2147483648, a number that 32 bits cannot hold.
  const ExtremeCase cases[] = {
      {K::svk, kIntMin, kIntMin, kIntMax, "-2147483648"},
      {K::svkPercentage, kIntMax, kIntMin, kIntMax, "49%"},
      {K::svkPercentage, kIntMin, kIntMin, kIntMax, "-50%"},
      {K::svkPercentage, kIntMax, kIntMax - 1, kIntMax, "214748364700%"},
      {K::svkTwoPole, kIntMin, kIntMin, kIntMin, "100%"},
      {K::svkTwoPole, kIntMin, kIntMin, kIntMax, "-300%"},
      {K::svkTwoPole, kIntMax, kIntMin, kIntMax, "100%"},
      {K::svk125, kIntMax, kIntMin, kIntMax, "4294967194/4294967194"},
      {K::svk125, kIntMin, kIntMin, kIntMin, "-4294967396/-4294967396"},
      {K::svkGain, kIntMin, kIntMin, kIntMax, "-12884901894"},
      {K::svkBoost, kIntMax, kIntMin, kIntMax, "12884901882"},
      {K::svkPerMax2Pole, kIntMin, kIntMin, kIntMax, "-3221225471/1073741823"},
      {K::svkPlusOne, kIntMax, kIntMin, kIntMax, "2147483648"},
      {K::svkScale, kIntMin, kIntMin, kIntMax, "-2147483712/63"},
      {K::svkOffset, kIntMin, kIntMin, kIntMax, "-107374182500/+100"},
      {K::svkPan, kIntMin, kIntMin, kIntMax, "L2147483712"},
      {K::svkPan, kIntMax, kIntMin, kIntMax, "R2147483583"},
      {K::svkNote, kIntMin, kIntMin, kIntMax, "-34359739520"},
      {K::svkNote, kIntMax, kIntMin, kIntMax, "34359737200"},
      {K::svkNoteName, kIntMin, kIntMin, kIntMax, "B-178956971"},
      {K::svkNoteName, kIntMax, kIntMin, kIntMax, "G178956969"},
      {K::svkRndPitch, kIntMax, kIntMin, kIntMax, "214748362900"},
      {K::svkRndPitch, kIntMin, kIntMin, kIntMax, "-214748366600"},
      {K::svkItems, kIntMax, kIntMin, kIntMax, "Out of Range"},
  };
  for (const ExtremeCase& c : cases)
    EXPECT_EQ(text(c.kind, c.position, c.min, c.max), c.text) << "kind " << static_cast<int>(c.kind);

  // Every kind over the corners of the range, including inputs that break Min <= Position <= Max.
  const std::int32_t corners[] = {kIntMin, kIntMin + 1, -1, 0, 1, kIntMax - 1, kIntMax};
  for (K kind : allKinds())
    for (std::int32_t p : corners)
      for (std::int32_t min : corners)
        for (std::int32_t max : corners) {
          // Some corners make awkward divisors: Min 0 with Max -1 divides the percentage by -1,
          // and dividing kIntMin by -1 overflows in 32 bits. Just a non-empty text is asked for,
          // since these inputs have no agreed wording.
          const auto result = valueText(kind, ValueInputs{p, min, max, nullptr});
          EXPECT_FALSE(result.text.empty()) << "kind " << static_cast<int>(kind);
        }
}

TEST(ValueText, UnknownKindGivesAnEmptyText) {
  // The count itself is the first number past the last kind. The result is an empty string, unlike
  // the "Out of Range" that a known item kind gives for a bad position.
  const auto result = valueText(static_cast<K>(kShowValueKindCount), ValueInputs{1, 0, 127, nullptr});
  EXPECT_EQ(result.text, "");
  EXPECT_FALSE(result.positionDefault.has_value());
  EXPECT_EQ(largeChangeFor(static_cast<K>(200)), 1);
}

// Numbers are written the same whatever numeric locale the C library is set to.
TEST(ValueText, IgnoresTheCLocale) {
  // Several spellings, because systems name their locales differently; the first one that
  // setlocale accepts is used.
  const char* names[] = {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "fr_FR.UTF-8", "German_Germany.1252"};
  // Copied into a string because a later setlocale call may overwrite the buffer behind the
  // returned pointer.
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  const char* chosen = nullptr;
  for (const char* name : names)
    if (std::setlocale(LC_ALL, name) != nullptr) {
      chosen = name;
      break;
    }
  // A refused setlocale leaves the locale as it was, so skipping here has nothing to restore.
  if (chosen == nullptr) GTEST_SKIP() << "no locale with another numeric format is installed";
  // Long enough for a grouping separator to show if the locale were consulted.
  EXPECT_EQ(text(K::svk, 1234567, 0, 2000000), "1234567");
  EXPECT_EQ(text(K::svkRndPitch, 30, 0, 30), "1200");
  EXPECT_EQ(text(K::svkPerMax, -1000, -2000, 2000), "-1000/2000");
  EXPECT_EQ(text(K::svkNote, 127, 0, 127), "880");
  // The locale belongs to the whole process, so later tests would inherit it. The checks above use
  // EXPECT, not ASSERT, so a failure still reaches this line.
  std::setlocale(LC_ALL, saved.c_str());
}

}  // namespace
}  // namespace tastrel
