/*
 * Checks the functions that build short messages and the one that varies a velocity, both without
 * an engine or a port. The message cases compare whole three-byte results, and the velocity cases
 * replace the random source with a scripted one, so each result can be worked out by hand.
 */
#include <gtest/gtest.h>

#include "engine/MidiMessages.h"
#include "engine/VelocitySpread.h"

#include <vector>

namespace tastrel {
namespace {

using namespace midi;

TEST(MidiMessages, EachBuilderPutsItsKindAndTheChannelsLowBitsInTheStatus) {
  struct Case {
    ShortMessage built, expected;
  };
  // The channel keeps its low four bits: 16 becomes 0, and -1 becomes 15, which turns 0xB0 into
  // 0xBF.
  const Case cases[] = {
      {noteOn(0, 60, 95), {0x90, 60, 95}},
      {noteOff(15, 127), {0x8F, 127, 0}},
      {controlChange(3, 64, 64), {0xB3, 64, 64}},
      {programChange(9, 5), {0xC9, 5, 0}},
      {pitchBend(1, 127, 64), {0xE1, 127, 64}},
      // Out of range, the channel never changes the kind.
      {noteOn(16, 60, 1), {0x90, 60, 1}},
      {controlChange(-1, 120, 0), {0xBF, 120, 0}},
      {noteOff(0x7FFFFFFF, 1), {0x8F, 1, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.built, c.expected);
}

// Always the given draw and sign.
class FixedRandom : public RandomSource {
 public:
  FixedRandom(int draw, bool up) : m_draw(draw), m_up(up) {}
  int below(int bound) override {
    bounds.push_back(bound);
    // Cuts the draw to bound - 1 to keep the promise of a result below the bound.
    return m_draw < bound ? m_draw : bound - 1;
  }
  bool coin() override { return m_up; }
  std::vector<int> bounds;

 private:
  int m_draw;
  bool m_up;
};

TEST(VelocitySpread, MovesTheBaseByTheDrawWithTheSignAndStaysInTheMidiRange) {
  struct Case {
    int base, spread, draw;
    bool up;
    int expected;
  };
  // A spread of 10 moves the base by at most 9, to 99 or 81. Results are cut to 0 to 127: 120 + 19
  // gives 127 and 5 - 19 gives 0.
  const Case cases[] = {
      {90, 10, 9, true, 99}, {90, 10, 9, false, 81}, {90, 0, 5, true, 90},   {120, 20, 19, true, 127},
      {5, 20, 19, false, 0}, {0, 64, 63, false, 0},  {127, 1, 0, true, 127},
  };
  for (const Case& c : cases) {
    FixedRandom random(c.draw, c.up);
    EXPECT_EQ(spreadVelocity(c.base, c.spread, random), c.expected) << c.base << " " << c.spread;
    // No draw at all without a spread; otherwise one below the spread.
    EXPECT_EQ(random.bounds, c.spread > 0 ? std::vector<int>{c.spread} : std::vector<int>{});
  }
}

}  // namespace
}  // namespace tastrel
