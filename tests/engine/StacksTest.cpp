#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "engine/Stacks.h"
#include "tests/engine/EngineFixture.h"

namespace tastrel::test {
namespace {

using ::testing::ElementsAreArray;

struct StackCase {
  std::uint8_t mode;
  std::vector<int> notes;  // from key Q at octave 4, transpose 0: root 60
  const char* text;
};

void PrintTo(const StackCase& c, std::ostream* out) {
  *out << "mode " << int{c.mode};
}

const StackCase kStackCases[] = {
    {0, {60}, "C4  (v95) (T0)"},
    {1, {60, 64, 67, 72}, "C4 E4 G4 C5  (T0)"},
    {2, {60, 63, 67, 72}, "C4 D#4 G4 C5  (T0)"},
    {3, {60, 64, 67, 71}, "C4 E4 G4 B4  (T0)"},
    {4, {60, 63, 67, 71}, "C4 D#4 G4 B4  (T0)"},
    {5, {60, 63, 66, 71}, "C4 D#4 F#4 B4  (T0)"},
    {6, {60, 63, 66, 70}, "C4 D#4 F#4 A#4  (T0)"},
    {7, {60, 64, 67, 70}, "C4 E4 G4 A#4  (T0)"},
    {8, {60, 64, 67, 71, 74}, "C4 E4 G4 B4 D5  (T0)"},
    {9, {60, 63, 67, 70, 74}, "C4 D#4 G4 A#4 D5  (T0)"},
    {10, {60, 62}, "C4 2nd (T0)"},
    {11, {60, 64}, "C4 3rd (T0)"},
    {12, {60, 65}, "C4 4th (T0)"},
    {13, {60, 67}, "C4 5th (T0)"},
    {14, {60, 69}, "C4 6th (T0)"},
    {15, {60, 71}, "C4 7th (T0)"},
    {16, {60, 72}, "C4 C5  (T0)"},
};

class StackTest : public EngineTest, public ::testing::WithParamInterface<StackCase> {};

TEST_P(StackTest, SoundsTheStackInOrderAndNamesIt) {
  const StackCase& c = GetParam();
  engine->SetPlayMode(c.mode);
  press(vk::Q);
  EXPECT_THAT(takeSent(), ElementsAreArray(noteOns(c.notes)));
  EXPECT_EQ(engine->DisplayText(), c.text);
  release(vk::Q);
  EXPECT_THAT(takeSent(), ElementsAreArray(noteOffs(c.notes)));
  EXPECT_EQ(engine->DisplayText(), c.text);
}

INSTANTIATE_TEST_SUITE_P(AllModes, StackTest, ::testing::ValuesIn(kStackCases),
                         [](const auto& param) { return "Mode" + std::to_string(param.param.mode); });

TEST(PlayStacks, LabelsFollowTheWindowsItems) {
  const char* const labels[] = {"Note",       "Major",       "Minor",    "Major7th", "Minor7th", "Minor7th5",
                                "Diminished", "Dominant7th", "Major9th", "Minor9th", "2nd",      "3rd",
                                "4th",        "5th",         "6th",      "7th",      "8th"};
  ASSERT_EQ(std::size(labels), std::size_t{kPlayModeCount});
  for (std::uint8_t mode = 0; mode < kPlayModeCount; ++mode) EXPECT_EQ(playStack(mode).label, labels[mode]);
}

TEST_F(EngineTest, EveryStackNoteHasTheKeysVelocityAndChannel) {
  engine->SetPlayMode(9);
  engine->SetVelocity(100);
  engine->SetChannel(9);
  press(vk::Z);
  EXPECT_THAT(takeSent(), ElementsAreArray(noteOns({48, 51, 55, 58, 62}, 100, 9)));
  release(vk::Z);
  EXPECT_THAT(takeSent(), ElementsAreArray(noteOffs({48, 51, 55, 58, 62}, 9)));
}

TEST_F(EngineTest, IntervalWithNegativeTranspose) {
  engine->SetPlayMode(13);
  for (int i = 0; i < 3; ++i) press(vk::F7);
  press(vk::Q);
  EXPECT_THAT(takeSent(), ElementsAreArray(noteOns({57, 64})));
  EXPECT_EQ(engine->DisplayText(), "A3 5th (T-3)");
}

TEST_F(EngineTest, TransposeSuffixFollowsEveryMode) {
  for (int i = 0; i < 5; ++i) press(vk::F8);
  press(vk::Q);
  EXPECT_EQ(engine->DisplayText(), "F4  (v95) (T5)");
  release(vk::Q);
  engine->SetPlayMode(16);
  press(vk::Q);
  EXPECT_EQ(engine->DisplayText(), "F4 F5  (T5)");
}

TEST_F(EngineTest, ReleaseEndsTheStackThePressSoundedWhateverTheModeIsThen) {
  engine->SetPlayMode(1);
  press(vk::Q);
  takeSent();
  engine->SetPlayMode(11);
  release(vk::Q);
  EXPECT_THAT(takeSent(), ElementsAreArray(noteOffs({60, 64, 67, 72})));
  engine->SetPlayMode(0);
  press(vk::Q);
  engine->SetPlayMode(9);
  release(vk::Q);
  EXPECT_THAT(sent(), ::testing::ElementsAre(noteOn(60), noteOff(60)));
}

TEST_F(EngineTest, HeldStacksThatShareANoteAreNotCounted) {
  engine->SetPlayMode(1);
  press(vk::Z);  // C3 E3 G3 C4
  press(vk::B);  // G3 B3 D4 G4
  takeSent();
  release(vk::Z);
  EXPECT_THAT(takeSent(), ElementsAreArray(noteOffs({48, 52, 55, 60})));
  release(vk::B);
  EXPECT_THAT(takeSent(), ElementsAreArray(noteOffs({55, 59, 62, 67})));
}

TEST_F(EngineTest, ModeOutsideTheTablePlaysASingleNote) {
  engine->SetPlayMode(17);
  press(vk::Q);
  EXPECT_THAT(takeSent(), ElementsAreArray(noteOns({60})));
  EXPECT_EQ(engine->DisplayText(), "C4  (v95) (T0)");
  engine->SetPlayMode(255);
  release(vk::Q);
  EXPECT_THAT(takeSent(), ElementsAreArray(noteOffs({60})));
}

// Notes outside 0..127 are left out of note-ons and note-offs alike; the text still names them.
struct RangeCase {
  const char* what;
  std::uint8_t mode;
  std::int32_t octave;
  int transposeSteps;  // F8 presses, or F7 when negative
  std::uint16_t key;
  std::vector<int> sentNotes;
  const char* text;
};

void PrintTo(const RangeCase& c, std::ostream* out) {
  *out << c.what;
}

const RangeCase kRangeCases[] = {
    {"single note below", 0, 0, -12, vk::Z, {}, "C-2  (v95) (T-12)"},
    {"single note above", 0, 10, 12, vk::OemBackslash, {}, "G#12  (v95) (T12)"},
    {"highest single note", 0, 10, 7, vk::Z, {127}, "G9  (v95) (T7)"},
    {"lowest single note", 0, 0, -12, vk::Q, {0}, "C-1  (v95) (T-12)"},
    {"chord across the top", 8, 10, 0, vk::Z, {120, 124, 127}, "C9 E9 G9 B9 D10  (T0)"},
    {"chord across the bottom", 1, 0, -12, vk::V, {0, 5}, "F-2 A-2 C-1 F-1  (T-12)"},
    {"interval above", 16, 10, 0, vk::M, {}, "B9 B10  (T0)"},
    {"octave leaving the top", 16, 10, 0, vk::B, {127}, "G9 G10  (T0)"},
};

class RangeTest : public EngineTest, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(RangeTest, OutOfRangeNotesAreLeftOutAtPressAndRelease) {
  const RangeCase& c = GetParam();
  engine->SetPlayMode(c.mode);
  engine->SetOctave(c.octave);
  for (int i = 0; i < (c.transposeSteps < 0 ? -c.transposeSteps : c.transposeSteps); ++i)
    press(c.transposeSteps < 0 ? vk::F7 : vk::F8);
  press(c.key);
  EXPECT_THAT(takeSent(), ElementsAreArray(noteOns(c.sentNotes)));
  EXPECT_EQ(engine->DisplayText(), c.text);
  release(c.key);
  EXPECT_THAT(takeSent(), ElementsAreArray(noteOffs(c.sentNotes)));
}

INSTANTIATE_TEST_SUITE_P(Edges, RangeTest, ::testing::ValuesIn(kRangeCases), [](const auto& param) {
  std::string name = param.param.what;
  for (char& c : name)
    if (c == ' ') c = '_';
  return name;
});

}  // namespace
}  // namespace tastrel::test
