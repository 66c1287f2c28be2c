// The sixteenth notes of a transport position: with a timebase master's bar, beat and tempo, and without.
#include <gtest/gtest.h>

#include "arpeggiator/TransportGrid.h"

namespace tastrel {
namespace {

TransportPosition bbt(std::int32_t bar, std::int32_t beat, double tick, double beatsPerBar, double beatType,
                      double bpm) {
  TransportPosition position;
  position.rolling = true;
  position.rate = 48000;
  position.cycleMicros = 1'000'000;
  position.bbt = true;
  position.bar = bar;
  position.beat = beat;
  position.tick = tick;
  position.ticksPerBeat = 1920;
  position.beatsPerBar = beatsPerBar;
  position.beatType = beatType;
  position.beatsPerMinute = bpm;
  return position;
}

TEST(TransportGrid, CountsSixteenthsFromTheMastersBarsAndBeats) {
  struct Case {
    const char* what;
    TransportPosition position;
    double sixteenth;  // at the cycle
    double microsPerSixteenth;
    std::int64_t probe;  // a sixteenth
    int step;            // its step
  };
  const Case cases[] = {
      {"bar 1, beat 1", bbt(1, 1, 0, 4, 4, 120), 0, 125000, 0, 1},
      {"bar 3, beat 2 and a half", bbt(3, 2, 960, 4, 4, 120), 32 + 4 + 2, 125000, 32 + 5, 6},
      {"the last sixteenth of bar 2", bbt(2, 4, 1440, 4, 4, 240), 16 + 15, 62500, 31, 16},
      {"3/4: a bar of 12 sixteenths", bbt(2, 1, 0, 3, 4, 120), 12, 125000, 12, 1},
      {"3/4: its last sixteenth", bbt(2, 3, 1440, 3, 4, 120), 23, 125000, 23, 12},
      {"6/8: eighth-note beats, 120 of them a minute", bbt(1, 4, 0, 6, 8, 120), 6, 250000, 6, 7},
      {"7/4: step 1 again after 16 sixteenths", bbt(1, 1, 0, 7, 4, 120), 0, 125000, 16, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto grid = TransportGrid::of(c.position, 90);
    ASSERT_TRUE(grid.has_value());
    EXPECT_NEAR(grid->sixteenthAt(c.position.cycleMicros), c.sixteenth, 1e-9);
    EXPECT_NEAR(grid->microsPerSixteenth(), c.microsPerSixteenth, 1e-6);
    EXPECT_EQ(grid->stepOf(c.probe), c.step);
    // The time of a sixteenth and the sixteenth at that time agree.
    EXPECT_NEAR(grid->sixteenthAt(grid->microsOf(c.probe)), static_cast<double>(c.probe), 1e-4);
  }
}

TEST(TransportGrid, WithoutBarsAndBeatsTheOwnTempoCountsFromFrameZeroInFourFour) {
  TransportPosition position;
  position.rolling = true;
  position.rate = 48000;
  position.frame = 48000 * 3;  // 3 s in: at 120 bpm, sixteenth 24
  position.cycleMicros = 5'000'000;
  const auto grid = TransportGrid::of(position, 120);
  ASSERT_TRUE(grid.has_value());
  EXPECT_NEAR(grid->sixteenthAt(5'000'000), 24, 1e-9);
  EXPECT_EQ(grid->microsOf(25), 5'125'000u);
  EXPECT_EQ(grid->stepOf(24), 9);
  EXPECT_EQ(grid->stepOf(-1), 16);
  // A clock whose frames run a little long on it stretches the grid with them.
  position.microsPerFrame = 1e6 / 48000 * 1.001;
  EXPECT_NEAR(TransportGrid::of(position, 120)->microsPerSixteenth(), 125125, 1e-6);
}

TEST(TransportGrid, NothingToCountWithoutARateOrATempo) {
  TransportPosition position;
  EXPECT_FALSE(TransportGrid::of(position, 120).has_value());
  position.rate = 48000;
  EXPECT_FALSE(TransportGrid::of(position, 0).has_value());
  TransportPosition broken = bbt(1, 1, 0, 4, 0, 120);  // no beat type: the own tempo instead
  EXPECT_TRUE(TransportGrid::of(broken, 120).has_value());
  EXPECT_NEAR(TransportGrid::of(broken, 120)->microsPerSixteenth(), 125000, 1e-6);
}

}  // namespace
}  // namespace tastrel
