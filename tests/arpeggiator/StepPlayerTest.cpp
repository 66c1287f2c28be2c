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

TEST_F(StepPlayerTest, FirstTickSoundsStep1WithNothingToEnd) {
  ASSERT_EQ(player.StepIndex(), 1);
  EXPECT_EQ(tick(), (Messages{{0x90, 60, 100}}));
  EXPECT_EQ(player.StepIndex(), 2);
  EXPECT_TRUE(player.Sounding());
}

TEST_F(StepPlayerTest, PlaysTheSixteenStepsInALoop) {
  for (int round = 0; round < 2; ++round) {
    for (int step = 1; step <= kStepCount; ++step) {
      SCOPED_TRACE(step);
      const int previous = step == 1 ? 16 : step - 1;
      const ShortMessage on{0x90, static_cast<std::uint8_t>(59 + step), static_cast<std::uint8_t>(99 + step)};
      const ShortMessage off{0x80, static_cast<std::uint8_t>(59 + previous), 0};
      const Messages expected = round == 0 && step == 1 ? Messages{on} : Messages{off, on};
      EXPECT_EQ(tick(), expected);
      EXPECT_EQ(player.StepIndex(), step == 16 ? 1 : step + 1);
    }
  }
}

TEST_F(StepPlayerTest, TheNoteOffEndsWhatThePreviousTickSentWhateverTheGridAndChannelReadNow) {
  tick(3);              // step 1: note 60 on channel 4
  grid.values[1] = 48;  // step 1's note box changes after it sounded
  grid.values[2] = 50;
  grid.values[18] = 0;  // velocity 0 goes out as chosen, and sounds nothing that needs an end
  EXPECT_EQ(tick(15), (Messages{{0x83, 60, 0}, {0x9F, 50, 0}}));
  EXPECT_FALSE(player.Sounding());
  EXPECT_EQ(tick(15), (Messages{{0x9F, 62, 102}}));
  player.Restart();  // the step starts again; the sounding note is still ended
  EXPECT_EQ(player.StepIndex(), 1);
  EXPECT_EQ(tick(9), (Messages{{0x8F, 62, 0}, {0x99, 48, 100}}));
}

TEST_F(StepPlayerTest, BoxWithoutAMidiValueSoundsNothingAndLeavesNothingToEnd) {
  struct Case {
    int note, velocity;
    Messages expected;
  };
  const Case cases[] = {
      {-1, 100, {}}, {60, -1, {}}, {128, 100, {}}, {127, 128, {}}, {200, 200, {}}, {0, 127, {{0x90, 0, 127}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note * 1000 + c.velocity);
    player = StepPlayer{};
    grid.values[1] = c.note;
    grid.values[17] = c.velocity;
    EXPECT_EQ(tick(), c.expected);
    EXPECT_EQ(player.StepIndex(), 2);
    const Messages next = tick();
    ASSERT_FALSE(next.empty());
    EXPECT_EQ(next.front().status == 0x80, !c.expected.empty());
  }
}

TEST_F(StepPlayerTest, SilenceEndsTheSoundingNoteOnceAndForgetDropsIt) {
  tick(2);
  log->clearRecord();
  player.Silence(engine);
  player.Silence(engine);
  EXPECT_EQ(log->messages(), (Messages{{0x82, 60, 0}}));
  EXPECT_EQ(tick(), (Messages{{0x90, 61, 101}}));
  player.Forget();
  EXPECT_FALSE(player.Sounding());
  EXPECT_EQ(tick(), (Messages{{0x90, 62, 102}}));
}

TEST_F(StepPlayerTest, BothMessagesCarryTheDueTimeAndThePortForgetsIt) {
  const auto due = MidiClock::now() + std::chrono::milliseconds(5);
  player.Tick(grid, 0, engine, due);
  player.Tick(grid, 0, engine, due);
  ASSERT_EQ(log->sent.size(), 3u);
  EXPECT_EQ(log->sent[1].due, due);
  EXPECT_EQ(log->sent[2].due, due);
  EXPECT_FALSE(engine.Port().DueTime().has_value());
  player.Tick(grid, 0, engine);
  ASSERT_EQ(log->sent.size(), 5u);
  EXPECT_FALSE(log->sent[3].due.has_value());
  EXPECT_FALSE(log->sent[4].due.has_value());
}

TEST_F(StepPlayerTest, RefusedSendKeepsTheStepAndClearsTheDueTime) {
  log->refuseSend = 1;  // the note-on of the first tick
  log->refuseText = "Device gone";
  try {
    player.Tick(grid, 0, engine, MidiClock::now());
    FAIL() << "no error";
  } catch (const EmidioutputError& e) {
    EXPECT_STREQ(e.what(), "Device gone");
  }
  EXPECT_EQ(player.StepIndex(), 1);
  EXPECT_FALSE(engine.Port().DueTime().has_value());
  // The refused note may have sounded: the next tick ends it before it sounds the step again.
  log->refuseSend.reset();
  EXPECT_EQ(tick(), (Messages{{0x80, 60, 0}, {0x90, 60, 100}}));
}

// Ticks at due times 120 ms apart, each run `late` after its due time: one that runs later than the step
// before it was long ends the previous note and sounds nothing; the next on time sounds its own step.
TEST_F(StepPlayerTest, ATickAStepLateEndsThePreviousNoteButSoundsNothing) {
  using std::chrono::milliseconds;
  struct Tick {
    milliseconds due;
    milliseconds late;
    Messages expected;
  };
  const MidiClock::time_point origin{};
  const Tick ticks[] = {
      {milliseconds(0), milliseconds(5000), {{0x90, 60, 100}}},  // the first: no step length known yet
      {milliseconds(120), milliseconds(119), {{0x80, 60, 0}, {0x90, 61, 101}}},
      {milliseconds(240), milliseconds(121), {{0x80, 61, 0}}},  // late by more than a step
      {milliseconds(360), milliseconds(1), {{0x90, 63, 103}}},  // nothing to end: the last tick sounded none
      {milliseconds(5000), milliseconds(0), {{0x80, 63, 0}, {0x90, 64, 104}}},  // after the timer's restart
      {milliseconds(5120), milliseconds(4000), {{0x80, 64, 0}}},
  };
  for (const Tick& t : ticks) {
    SCOPED_TRACE(t.due.count());
    log->clearRecord();
    player.Tick(grid, 0, engine, origin + t.due, origin + t.due + t.late);
    EXPECT_EQ(log->messages(), t.expected);
  }
  EXPECT_FALSE(player.Sounding());
  EXPECT_EQ(player.StepIndex(), 7);
  // A restart forgets the step length: the next tick sounds however late.
  player.Restart();
  log->clearRecord();
  player.Tick(grid, 0, engine, origin + milliseconds(9000), origin + milliseconds(12000));
  EXPECT_EQ(log->messages(), (Messages{{0x90, 60, 100}}));
}

}  // namespace
}  // namespace tastrel
