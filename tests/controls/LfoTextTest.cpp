// The LFO kind's waveform pictures as the hint shows them, through the code page's conversion.
#include <gtest/gtest.h>

#include "controls/ValueText.h"
#include "text/qt/Win1252.h"

namespace tastrel {
namespace {

TEST(Win1252, LfoTextsShowTheirWaveforms) {
  const auto lfo = [](std::int32_t position) {
    return fromWin1252(valueText(TShowValueKind::svkLFO, ValueInputs{position, 0, 7, nullptr}).text);
  };
  EXPECT_EQ(lfo(0), QString::fromUtf8("Tri /\\/"));
  EXPECT_EQ(lfo(2), QString::fromUtf8("Saw /\u00a6/\u00a6"));
  EXPECT_EQ(lfo(3), QString::fromUtf8("Sqr \u00a6\u00af\u00a6_\u00a6"));
  EXPECT_EQ(lfo(4), QString::fromUtf8("Trp _/\u00af\\_"));
  EXPECT_EQ(lfo(5), QString::fromUtf8("S&&H .\u00ad\u00af\u00ac_\u2013"));
  EXPECT_EQ(lfo(6), QString::fromUtf8("Rnd "));
}

}  // namespace
}  // namespace tastrel
