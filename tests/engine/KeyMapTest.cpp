/*
 * Checks the key tables over all 65536 key codes and then plays the note keys through an engine to
 * see that message, display text and held state agree with the table. One hand-written list serves
 * both as the expected map and as the parameters of the per-key test. The last tests press keys
 * without a musical meaning and check that handling leaves the caller's key code alone.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <set>
#include <string>

#include "engine/KeyMap.h"
#include "tests/engine/EngineFixture.h"

namespace tastrel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

struct NoteKey {
  std::uint16_t code;
  int offset;
  const char* name;  // the note at octave 4, transpose 0
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it must stay
// in the namespace of NoteKey.
void PrintTo(const NoteKey& c, std::ostream* out) {
  *out << "key " << c.code << " offset " << c.offset;
}

// Offsets 12 to 16 appear twice because two keys play the same note, so 38 codes cover 33 offsets.
const NoteKey kNoteKeys[] = {
    {vk::Z, 0, "C3"},   {vk::S, 1, "C#3"}, {vk::X, 2, "D3"},  {vk::D, 3, "D#3"}, {vk::C, 4, "E3"},
    {vk::V, 5, "F3"},   {vk::G, 6, "F#3"}, {vk::B, 7, "G3"},  {vk::H, 8, "G#3"}, {vk::N, 9, "A3"},
    {vk::J, 10, "A#3"}, {vk::M, 11, "B3"}, {vk::Q, 12, "C4"}, {0xBC, 12, "C4"},  {0x32, 13, "C#4"},
    {vk::L, 13, "C#4"}, {vk::W, 14, "D4"}, {0xBE, 14, "D4"},  {0x33, 15, "D#4"}, {0xBA, 15, "D#4"},
    {vk::E, 16, "E4"},  {0xBF, 16, "E4"},  {vk::R, 17, "F4"}, {0x35, 18, "F#4"}, {vk::T, 19, "G4"},
    {0x36, 20, "G#4"},  {vk::Y, 21, "A4"}, {0x37, 22, "A#4"}, {vk::U, 23, "B4"}, {vk::I, 24, "C5"},
    {0x39, 25, "C#5"},  {vk::O, 26, "D5"}, {0x30, 27, "D#5"}, {vk::P, 28, "E5"}, {0xDB, 29, "F5"},
    {0xBB, 30, "F#5"},  {0xDD, 31, "G5"},  {0xDC, 32, "G#5"},
};

TEST(KeyMap, MapsExactlyTheNoteKeysOverEveryCode) {
  std::map<int, int> expected;
  for (const auto& key : kNoteKeys) expected[key.code] = key.offset;
  std::map<int, int> actual;
  std::set<int> offsets;
  // The counter is an int because a 16-bit one would wrap from 0xFFFF to 0 and the loop would
  // never end.
  for (int code = 0; code <= 0xFFFF; ++code) {
    if (const auto offset = keyOffset(static_cast<std::uint16_t>(code))) {
      actual[code] = *offset;
      offsets.insert(*offset);
    }
  }
  EXPECT_EQ(actual, expected);
  // 33 distinct offsets with lowest 0 and highest 32 leave no gap in the range.
  EXPECT_EQ(offsets.size(), 33u);
  EXPECT_EQ(*offsets.begin(), 0);
  EXPECT_EQ(*offsets.rbegin(), 32);
}

TEST(KeyMap, EngineKeysAreSpaceAndFourFunctionKeys) {
  int mapped = 0;
  for (int code = 0; code <= 0xFFFF; ++code)
    if (engineKey(static_cast<std::uint16_t>(code))) ++mapped;
  // The total makes the five checks below complete: a sixth mapped code would fail here.
  EXPECT_EQ(mapped, 5);
  EXPECT_EQ(engineKey(0x20), EngineKey::Sustain);
  EXPECT_EQ(engineKey(0x72), EngineKey::OctaveDown);
  EXPECT_EQ(engineKey(0x73), EngineKey::OctaveUp);
  EXPECT_EQ(engineKey(0x76), EngineKey::TransposeDown);
  EXPECT_EQ(engineKey(0x77), EngineKey::TransposeUp);
}

TEST(KeyMap, KeypadDigitsAndMultiplyChooseThePlayModeItems) {
  std::map<int, int> actual;
  for (int code = 0; code <= 0xFFFF; ++code)
    if (const auto item = playModeItemOfKey(static_cast<std::uint16_t>(code))) actual[code] = *item;
  const std::map<int, int> expected = {{0x60, 0}, {0x61, 1}, {0x62, 2}, {0x63, 3}, {0x64, 4}, {0x65, 5},
                                       {0x66, 6}, {0x67, 7}, {0x68, 8}, {0x69, 9}, {0x6A, 10}};
  EXPECT_EQ(actual, expected);
}

class NoteKeyTest : public EngineTest, public ::testing::WithParamInterface<NoteKey> {};

TEST_P(NoteKeyTest, PressSoundsTheKeysNoteAndReleaseSilencesIt) {
  const NoteKey& key = GetParam();
  press(key.code);
  // At octave 4 and transpose 0, offset 0 is note 48, so offset 12 sounds note 60, shown as C4.
  EXPECT_THAT(takeSent(), ElementsAre(noteOn(48 + key.offset)));
  EXPECT_EQ(engine->DisplayText(), std::string(key.name) + "  (v95) (T0)");
  EXPECT_TRUE(engine->KeyHeld(key.offset));
  release(key.code);
  EXPECT_THAT(takeSent(), ElementsAre(noteOff(48 + key.offset)));
  EXPECT_FALSE(engine->KeyHeld(key.offset));
}

// The code is part of the test name because names must be unique and the offset alone repeats for
// 12 to 16.
INSTANTIATE_TEST_SUITE_P(AllNoteKeys, NoteKeyTest, ::testing::ValuesIn(kNoteKeys), [](const auto& param) {
  return "Offset" + std::to_string(param.param.offset) + "_Code" + std::to_string(param.param.code);
});

TEST_F(EngineTest, OtherKeysChangeNothing) {
  // Q stays held through the loop, so a key that released notes or rewrote the text would show up;
  // its own note on is taken out of the log first.
  press(vk::Q);
  takeSent();
  const std::string text = engine->DisplayText();
  for (const std::uint16_t code :
       {vk::Digit1, vk::Digit4, vk::Digit8, vk::A, vk::F, vk::K, vk::OemMinus, vk::Numpad0, vk::Numpad5,
        vk::Multiply, vk::F1, vk::F5, vk::Return, vk::Escape, vk::Left}) {
    // A modifiable copy is passed, so a handler that takes the key by reference and changes it
    // would be noticed.
    std::uint16_t key = code;
    engine->KeyDown(key, kNoShift);
    engine->KeyUp(key, kNoShift);
    EXPECT_EQ(key, code);
  }
  EXPECT_THAT(sent(), IsEmpty());
  EXPECT_EQ(engine->DisplayText(), text);
  EXPECT_EQ(engine->Octave(), 4);
  EXPECT_EQ(engine->Transpose(), 0);
  EXPECT_TRUE(engine->KeyHeld(12));
}

TEST_F(EngineTest, KeyCodeIsNeverChanged) {
  for (const std::uint16_t code : {vk::Z, vk::Space, vk::F4, vk::F7}) {
    std::uint16_t key = code;
    engine->KeyDown(key, kNoShift);
    EXPECT_EQ(key, code);
    engine->KeyUp(key, kNoShift);
    EXPECT_EQ(key, code);
  }
}

}  // namespace
}  // namespace tastrel::test
