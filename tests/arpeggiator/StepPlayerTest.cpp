#include "arpeggiator/StepPlayer.h"

#include "engine/Tastrel.h"
#include "tests/support/recording/RecordingMidiService.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

namespace tastrel {
namespace {

using test::RecordingLog;
using test::RecordingMidiService;

struct FakeGrid : StepGrid {
  std::array<int, 33> values{};  // values[tag], tag 1..32
  int stepValue(int tag) const override { return values.at(static_cast<std::size_t>(tag)); }
};

class StepPlayerTest : public ::testing::Test {
 protected:
  StepPlayerTest() {
    log->devices = {"Recorder"};
    engine.OpenPort();
    // Notes 60..75 for steps 1..16, velocities 100..115.
    for (int step = 1; step <= kStepCount; ++step) {
      grid.values[static_cast<std::size_t>(step)] = 59 + step;
      grid.values[static_cast<std::size_t>(step + kStepCount)] = 99 + step;
    }
  }

  std::vector<ShortMessage> tick(int channel = 0) {
    log->clearRecord();
    player.Tick(grid, channel, engine);
    return log->messages();
  }

  std::shared_ptr<RecordingLog> log = std::make_shared<RecordingLog>();
  TTastrel engine{std::make_unique<RecordingMidiService>(log)};
  FakeGrid grid;
  StepPlayer player;
};

using Messages = std::vector<ShortMessage>;

TEST_F(StepPlayerTest, FirstTickSilencesStep16ThenSoundsStep1) {
  ASSERT_EQ(player.StepIndex(), 1);
  EXPECT_EQ(tick(), (Messages{{0x80, 75, 0}, {0x90, 60, 100}}));
  EXPECT_EQ(player.StepIndex(), 2);
}

TEST_F(StepPlayerTest, PlaysTheSixteenStepsInALoop) {
  for (int round = 0; round < 2; ++round) {
    for (int step = 1; step <= kStepCount; ++step) {
      SCOPED_TRACE(step);
      const int previous = step == 1 ? 16 : step - 1;
      EXPECT_EQ(
          tick(),
          (Messages{{0x80, static_cast<std::uint8_t>(59 + previous), 0},
                    {0x90, static_cast<std::uint8_t>(59 + step), static_cast<std::uint8_t>(99 + step)}}));
      EXPECT_EQ(player.StepIndex(), step == 16 ? 1 : step + 1);
    }
  }
}

TEST_F(StepPlayerTest, ReadsBoxesAndChannelAfreshAtEveryTick) {
  tick(3);
  grid.values[1] = 48;  // step 1's note box, the previous step of the coming tick
  grid.values[2] = 50;
  grid.values[18] = 0;  // velocity 0 goes out as chosen
  // The note-off names what the box shows now, on the channel of now; none for the note that sounded.
  EXPECT_EQ(tick(15), (Messages{{0x8F, 48, 0}, {0x9F, 50, 0}}));
  player.Restart();
  EXPECT_EQ(player.StepIndex(), 1);
  EXPECT_EQ(tick(9), (Messages{{0x89, 75, 0}, {0x99, 48, 100}}));
}

TEST_F(StepPlayerTest, BoxWithoutAMidiValueLeavesOutItsMessage) {
  struct Case {
    int previousNote, note, velocity;
    Messages expected;
  };
  const Case cases[] = {
      {-1, 60, 100, {{0x90, 60, 100}}}, {75, -1, 100, {{0x80, 75, 0}}},
      {75, 60, -1, {{0x80, 75, 0}}},    {128, 200, 100, {}},
      {75, 127, 128, {{0x80, 75, 0}}},  {0, 127, 127, {{0x80, 0, 0}, {0x90, 127, 127}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.previousNote * 1000000 + c.note * 1000 + c.velocity);
    player.Restart();
    grid.values[16] = c.previousNote;
    grid.values[1] = c.note;
    grid.values[17] = c.velocity;
    EXPECT_EQ(tick(), c.expected);
    EXPECT_EQ(player.StepIndex(), 2);
  }
}

TEST_F(StepPlayerTest, BothMessagesCarryTheDueTimeAndThePortForgetsIt) {
  const auto due = MidiClock::now() + std::chrono::milliseconds(5);
  player.Tick(grid, 0, engine, due);
  ASSERT_EQ(log->sent.size(), 2u);
  EXPECT_EQ(log->sent[0].due, due);
  EXPECT_EQ(log->sent[1].due, due);
  EXPECT_FALSE(engine.Port().DueTime().has_value());
  player.Tick(grid, 0, engine);
  ASSERT_EQ(log->sent.size(), 4u);
  EXPECT_FALSE(log->sent[3].due.has_value());
}

TEST_F(StepPlayerTest, RefusedSendKeepsTheStepAndClearsTheDueTime) {
  log->refuseSend = 2;  // the note-on of the first tick
  log->refuseText = "Device gone";
  try {
    player.Tick(grid, 0, engine, MidiClock::now());
    FAIL() << "no error";
  } catch (const EmidioutputError& e) {
    EXPECT_STREQ(e.what(), "Device gone");
  }
  EXPECT_EQ(player.StepIndex(), 1);
  EXPECT_FALSE(engine.Port().DueTime().has_value());
}

}  // namespace
}  // namespace tastrel
