// The placement of due messages on JACK's frame clock, on made-up cycle times: no server needed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/jack/JackCyclePlacement.h"

namespace tastrel {
namespace {

using namespace std::chrono_literals;
using Kind = JackSlot::Kind;

// 480 frames at 48 kHz: a period of exactly 10 ms. With no leeway beyond a period, a message due two periods
// before a cycle's start goes out at its frame 0, one due 1.5 periods before at frame 240.
constexpr std::uint32_t kRate = 48000;
constexpr std::uint32_t kFrames = 480;
constexpr std::uint64_t kStart = 1'000'000'000;
constexpr float kPeriod = 10000;

const ShortMessage kNoteOn{0x90, 60, 100};
const ShortMessage kSilentNoteOn{0x90, 60, 0};
const ShortMessage kNoteOff{0x80, 60, 0};

JackCycleTimes steadyCycle(std::uint64_t start = kStart, std::uint32_t frame = 0) {
  return {true, frame, start, start + 10000, kPeriod, start + 300};
}

JackQueuedMessage due(std::uint64_t micros, ShortMessage message = kNoteOff) {
  return {message, true, micros};
}

// The placement of `head` with `later` queued behind it.
JackSlot placeWith(const JackCyclePlacement& placement, const JackQueuedMessage& head, std::uint32_t earliest,
                   const std::vector<JackQueuedMessage>& later = {}) {
  return placement.place(head, earliest, [&later](std::size_t i) -> const JackQueuedMessage* {
    return i <= later.size() ? &later[i - 1] : nullptr;
  });
}

// Which start and which period a cycle's times are read as, shown by the slots of two due times: 2 and 1.5
// periods before the reported start.
struct TrustCase {
  std::string name;
  std::uint32_t frames;
  JackCycleTimes times;
  std::int64_t slotTwoPeriodsBefore;
  std::int64_t slotOneAndAHalfBefore;
};

class JackCycleTrust : public ::testing::TestWithParam<TrustCase> {};

TEST_P(JackCycleTrust, TakesTheCycleTimesOnlyWhileTheyAreSound) {
  const TrustCase& c = GetParam();
  JackCyclePlacement placement(0us);
  placement.restart(kRate);
  placement.beginCycle(c.times, c.frames);
  ASSERT_TRUE(placement.clockSound());
  const double period = c.frames * 1e6 / kRate;
  const auto before = [&](double periods) {
    return static_cast<std::uint64_t>(static_cast<double>(c.times.startMicros) - periods * period);
  };
  EXPECT_EQ(placement.slotOf(before(2)), c.slotTwoPeriodsBefore);
  EXPECT_EQ(placement.slotOf(before(1.5)), c.slotOneAndAHalfBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JackCycleTrust,
    ::testing::Values(
        TrustCase{"OnTime", kFrames, steadyCycle(), 0, 240},
        // JACK's filter a little off the nominal period is still taken: 10.5 ms.
        TrustCase{
            "SlightlySlowFilter", kFrames, {true, 0, kStart, kStart + 10500, 10500, kStart + 300}, 46, 274},
        // A late cycle within three periods: the reported start is kept.
        TrustCase{"LateWithinThreePeriods",
                  kFrames,
                  {true, 0, kStart, kStart + 10000, kPeriod, kStart + 29000},
                  0,
                  240},
        // After a stall the cycle time lags far behind the clock: the cycle starts now (40 ms after its
        // time).
        TrustCase{
            "Stalled", kFrames, {true, 0, kStart, kStart + 10000, kPeriod, kStart + 40000}, -1920, -1680},
        // A short period still allows 5 ms of lag (64 frames: 1.33 ms, three of them are only 4 ms).
        TrustCase{
            "ShortPeriodLateBy4_9ms", 64, {true, 0, kStart, kStart + 1333, 1333.3333f, kStart + 4900}, 0, 32},
        TrustCase{"ShortPeriodStalledBy5_1ms",
                  64,
                  {true, 0, kStart, kStart + 1333, 1333.3333f, kStart + 5100},
                  -245,
                  -213},
        // The clock read before the cycle's start by more than a period: the cycle starts now.
        TrustCase{"ClockBehindTheCycle",
                  kFrames,
                  {true, 0, kStart, kStart + 10000, kPeriod, kStart - 15000},
                  720,
                  960},
        // The ringing filter: its period three times too long. The nominal period is used, from now.
        TrustCase{"RingingFilter", kFrames, {true, 0, kStart, kStart + 30000, 30000, kStart + 500}, -24, 216},
        // Its period sound but its next cycle before this one (a filter reset around an xrun).
        TrustCase{"NextCycleBeforeThisOne",
                  kFrames,
                  {true, 0, kStart, kStart - 5000, kPeriod, kStart + 500},
                  -24,
                  216}),
    [](const ::testing::TestParamInfo<TrustCase>& param) { return param.param.name; });

TEST(JackCyclePlacement, WithoutAClockDueMessagesWaitAndTheOthersGoOutInOrder) {
  JackCyclePlacement unknown(0us);
  unknown.restart(kRate);
  unknown.beginCycle(JackCycleTimes{}, kFrames);
  JackCyclePlacement noRate(0us);  // never given the server's sample rate
  noRate.beginCycle(steadyCycle(), kFrames);
  for (const JackCyclePlacement* placement : {&unknown, &noRate}) {
    EXPECT_FALSE(placement->clockSound());
    EXPECT_EQ(placeWith(*placement, due(kStart - 100000), 0), JackSlot{});
    EXPECT_EQ(placeWith(*placement, {kNoteOn, false, 0}, 17), (JackSlot{Kind::Write, 17}));
  }
}

TEST(JackCyclePlacement, MessagesKeepTheirFrameAndTheirOrderInACycle) {
  JackCyclePlacement placement(0us);
  placement.restart(kRate);
  placement.beginCycle(steadyCycle(), kFrames);
  struct Case {
    std::int64_t dueFromStart;
    std::uint32_t earliest;
    JackSlot slot;
  };
  const Case cases[] = {
      {-15000, 0, {Kind::Write, 240}},
      {-15000, 300, {Kind::Write, 300}},  // never before the message ahead of it
      {-200000, 0, {Kind::Write, 0}},     // long overdue: at the start of the cycle
      {-200000, 55, {Kind::Write, 55}},   // ... behind the one ahead
      {-10021, 0, {Kind::Write, 479}},    // the last frame
      {-10000, 0, {}},                    // the next cycle's first frame: waits
      {+5000, 0, {}},                     // later still
  };
  for (const Case& c : cases) {
    const auto micros = static_cast<std::uint64_t>(static_cast<std::int64_t>(kStart) + c.dueFromStart);
    EXPECT_EQ(placeWith(placement, due(micros), c.earliest), c.slot) << c.dueFromStart << " " << c.earliest;
  }
  // A message without a due time goes out where the one ahead of it went.
  EXPECT_EQ(placeWith(placement, {kNoteOn, false, 0}, 123), (JackSlot{Kind::Write, 123}));
}

TEST(JackCyclePlacement, ALeewayLongerThanAPeriodDelaysEveryDueMessageByIt) {
  JackCyclePlacement placement(30ms);
  placement.restart(kRate);
  placement.beginCycle(steadyCycle(), kFrames);
  EXPECT_EQ(placement.slotOf(kStart - 40000), 0);
  EXPECT_EQ(placement.slotOf(kStart - 35000), 240);
  EXPECT_EQ(placement.slotOf(kStart - 30000), 480);
}

// A note-on whose next step is due by this cycle as well (the sender or the server stalled) is dropped; its
// note-off, and every note-on whose next step is still to come, goes out.
TEST(JackCyclePlacement, AStepLateByAStepLosesItsNoteOnOnly) {
  JackCyclePlacement placement(0us);
  placement.restart(kRate);
  placement.beginCycle(steadyCycle(), kFrames);
  const std::uint64_t step = kStart - 60000;
  const std::uint64_t nextDue = kStart - 55000;   // slot < 0: due in this cycle too
  const std::uint64_t nextLater = kStart - 5000;  // a later cycle's
  const JackQueuedMessage untimed{kNoteOn, false, 0};
  struct Case {
    std::string name;
    ShortMessage head;
    std::vector<JackQueuedMessage> later;
    Kind kind;
  };
  const std::vector<Case> cases = {
      {"next step due", kNoteOn, {due(step, kNoteOff), due(nextDue, kNoteOn)}, Kind::Drop},
      {"next step later", kNoteOn, {due(step, kNoteOff), due(nextLater, kNoteOn)}, Kind::Write},
      {"no next step queued", kNoteOn, {due(step, kNoteOff)}, Kind::Write},
      {"untimed messages between", kNoteOn, {untimed, untimed, due(nextDue, kNoteOn)}, Kind::Drop},
      {"note-off", kNoteOff, {due(nextDue, kNoteOn)}, Kind::Write},
      {"note-on of velocity 0", kSilentNoteOn, {due(nextDue, kNoteOn)}, Kind::Write},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(placeWith(placement, due(step, c.head), 0, c.later).kind, c.kind) << c.name;
  }
  // Only the next step's messages, a short way down the queue, are looked at.
  std::vector<JackQueuedMessage> far(JackCyclePlacement::kStepLookAhead, due(step, kNoteOff));
  far.push_back(due(nextDue, kNoteOn));
  EXPECT_EQ(placeWith(placement, due(step, kNoteOn), 0, far).kind, Kind::Write);
  far.erase(far.begin());
  EXPECT_EQ(placeWith(placement, due(step, kNoteOn), 0, far).kind, Kind::Drop);
}

// JACK's cycle starts jitter with the backend's wake-ups; due times are placed on a smoothed line through
// them, which a jump of more than two periods starts afresh.
TEST(JackCyclePlacement, FollowsJitterSlowlyAndJumpsAtOnce) {
  struct Case {
    std::string name;
    std::int64_t offBy;  // the second cycle's reported start against a steady clock
    std::int64_t slot;   // of a message due 1.5 periods before the steady start
  };
  const Case cases[] = {
      {"steady", 0, 240},
      // 130 us late (6 frames): the line moves 480/4096 of it.
      {"jitter", 130, 239},
      {"jitter early", -130, 241},
      // 25 ms: more than two periods, taken as it is.
      {"jump", 25000, -960},
  };
  for (const Case& c : cases) {
    JackCyclePlacement placement(0us);
    placement.restart(kRate);
    placement.beginCycle(steadyCycle(kStart), kFrames);
    const auto second = static_cast<std::uint64_t>(static_cast<std::int64_t>(kStart + 10000) + c.offBy);
    placement.beginCycle(steadyCycle(second, kFrames), kFrames);
    EXPECT_EQ(placement.slotOf(kStart + 10000 - 15000), c.slot) << c.name;
  }
  // A restart forgets the line.
  JackCyclePlacement placement(0us);
  placement.restart(kRate);
  placement.beginCycle(steadyCycle(kStart), kFrames);
  placement.restart(kRate);
  placement.beginCycle(steadyCycle(kStart + 10130, kFrames), kFrames);
  EXPECT_EQ(placement.slotOf(kStart + 10000 - 15000), 234);
}

}  // namespace
}  // namespace tastrel
