/*
 * Compares the tempo, note and velocity functions with fixed expected values. The tempo table goes
 * past both ends of the list, up to INT_MIN and INT_MAX, while the note and velocity checks stay
 * within the 128 entries from 0 to 127.
 */
#include "arpeggiator/NoteList.h"
#include "arpeggiator/Tempo.h"

#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <string>

namespace tastrel {
namespace {

TEST(Tempo, ListHas231EntriesFrom20To250Bpm) {
  EXPECT_EQ(kTempoCount, 231);
  EXPECT_EQ(tempoEntryText(0), "20 bpm");
  EXPECT_EQ(tempoEntryText(100), "120 bpm");
  EXPECT_EQ(tempoEntryText(kTempoCount - 1), "250 bpm");
}

struct TempoCase {
  int index;
  int beat;
  int step;
  const char* caption;
};

// The divisor is index + 20. The beat is 60000 div that divisor, the step is a quarter of the beat
// rounded down, and the caption is beat div 16 and beat mod 16. Index 120 gives 60000 div 140 =
// 428, then 428 div 4 = 107 and 26:12.
TEST(Tempo, BeatStepAndCaptionFollowTheIndex) {
  const TempoCase cases[] = {
      {0, 3000, 750, "187:8"},   // 20 bpm
      {100, 500, 125, "31:4"},   // 120 bpm
      {105, 480, 120, "30:0"},   // 125 bpm
      {120, 428, 107, "26:12"},  // 140 bpm
      {230, 240, 60, "15:0"},    // 250 bpm
      {-1, 3157, 789, "197:5"},  // no selection: 60000 div 19
      {-19, 60000, 15000, "3750:0"},
      // A divisor of 0 or below counts as 1: no division by zero, no negative interval.
      {-20, 60000, 15000, "3750:0"},
      {INT_MIN, 60000, 15000, "3750:0"},
      {231, 239, 59, "14:15"},
      {59980, 1, 0, "0:1"},
      {INT_MAX, 0, 0, "0:0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    EXPECT_EQ(beatLength(c.index), c.beat);
    EXPECT_EQ(stepInterval(c.index), c.step);
    EXPECT_EQ(tempoCaption(c.index), c.caption);
  }
}

TEST(NoteList, NamesEveryNoteWithoutABlank) {
  const std::pair<int, const char*> cases[] = {{0, "C-1"},  {1, "C#-1"}, {11, "B-1"}, {12, "C0"},
                                               {60, "C4"},  {61, "C#4"}, {69, "A4"},  {118, "A#8"},
                                               {120, "C9"}, {127, "G9"}};
  for (const auto& [note, text] : cases) EXPECT_EQ(noteEntryText(note), text) << note;
  // A set drops duplicates, so 128 texts at the end mean that no two notes share a name.
  std::set<std::string> texts;
  for (int note = 0; note < kStepEntryCount; ++note) {
    const std::string text = noteEntryText(note);
    EXPECT_EQ(text.find(' '), std::string::npos) << note;
    texts.insert(text);
  }
  EXPECT_EQ(texts.size(), 128u);
}

TEST(NoteList, VelocitiesAreTheirDecimalNumbers) {
  EXPECT_EQ(kStepEntryCount, 128);
  EXPECT_EQ(velocityEntryText(0), "0");
  EXPECT_EQ(velocityEntryText(64), "64");
  EXPECT_EQ(velocityEntryText(127), "127");
}

}  // namespace
}  // namespace tastrel
