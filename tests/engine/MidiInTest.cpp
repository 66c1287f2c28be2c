// Messages from a MIDI keyboard through the engine: notes played as keys, the pedal, everything else passed
// on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "keys/VirtualKeys.h"
#include "tests/engine/EngineFixture.h"

namespace tastrel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

ShortMessage in(int status, int data1, int data2) {
  return {static_cast<std::uint8_t>(status), static_cast<std::uint8_t>(data1),
          static_cast<std::uint8_t>(data2)};
}

using MidiIn = EngineTest;

// The play mode, the transposition and the channel of the engine, the velocity of the message; the octave
// does not matter (the note is the note), and the incoming channel is not looked at.
TEST_F(MidiIn, ANotePlaysAsItsKeyWouldWithItsOwnVelocity) {
  struct Case {
    int playMode;
    int transposeSteps;
    std::vector<int> notes;
    const char* text;
  };
  const Case cases[] = {
      {0, 0, {60}, "C4  (v100) (T0)"},
      {1, 0, {60, 64, 67, 72}, "C4 E4 G4 C5  (T0)"},
      {1, 2, {62, 66, 69, 74}, "D4 F#4 A4 D5  (T2)"},
      {10, -1, {59, 61}, "B3 2nd (T-1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    engine = std::make_unique<TTastrel>(std::make_unique<RecordingMidiService>(log));
    engine->SetDevice(0);
    engine->OpenPort();
    takeSent();
    engine->SetPlayMode(static_cast<std::uint8_t>(c.playMode));
    engine->SetChannel(3);
    engine->SetOctave(7);
    for (int i = 0; i < std::abs(c.transposeSteps); ++i) engine->StepTranspose(c.transposeSteps > 0);
    EXPECT_TRUE(engine->MidiIn(in(0x95, 60, 100)));
    EXPECT_THAT(takeSent(), ElementsAreArray(noteOns(c.notes, 100, 3)));
    EXPECT_EQ(engine->DisplayText(), c.text);
    EXPECT_TRUE(engine->IncomingHeld(60));
    EXPECT_FALSE(engine->MidiIn(in(0x85, 60, 33)));
    EXPECT_THAT(takeSent(), ElementsAreArray(noteOffs(c.notes, 3)));
    EXPECT_FALSE(engine->IncomingHeld(60));
  }
}

// Whatever changes between a note-on and its note-off, the note-off ends what the note-on sounded; a note-on
// of velocity 0 is a note-off; a note-off of a note that does not sound sends nothing.
TEST_F(MidiIn, ANoteOffEndsExactlyWhatItsNoteOnSounded) {
  engine->SetPlayMode(2);  // minor
  engine->SetChannel(1);
  engine->MidiIn(in(0x90, 48, 90));
  EXPECT_THAT(takeSent(), ElementsAreArray(noteOns({48, 51, 55, 60}, 90, 1)));
  engine->SetPlayMode(0);
  engine->SetChannel(9);
  engine->StepTranspose(true);
  engine->MidiIn(in(0x90, 50, 70));
  EXPECT_THAT(takeSent(), ElementsAre(noteOn(51, 70, 9)));
  engine->MidiIn(in(0x90, 48, 0));
  EXPECT_THAT(takeSent(), ElementsAreArray(noteOffs({48, 51, 55, 60}, 1)));
  engine->MidiIn(in(0x80, 48, 0));
  engine->MidiIn(in(0x80, 127, 0));
  EXPECT_THAT(takeSent(), IsEmpty());
  engine->MidiIn(in(0x8F, 50, 64));
  EXPECT_THAT(takeSent(), ElementsAre(noteOff(51, 9)));
  // A second note-on of a sounding note ends the first, and one note-off ends the second.
  engine->MidiIn(in(0x90, 40, 10));
  engine->MidiIn(in(0x90, 40, 20));
  engine->MidiIn(in(0x80, 40, 0));
  EXPECT_THAT(takeSent(), ElementsAre(noteOn(41, 10, 9), noteOff(41, 9), noteOn(41, 20, 9), noteOff(41, 9)));
}

// Control 64 is the space bar's pedal: down at 64 and above, up below, once each way, on the channel it went
// down on; the space bar and the pedal are one pedal.
TEST_F(MidiIn, TheSustainPedalActsAsTheSpaceBar) {
  engine->SetChannel(2);
  engine->MidiIn(in(0xB7, 64, 127));
  engine->MidiIn(in(0xB7, 64, 100));
  engine->SetChannel(4);
  engine->MidiIn(in(0xB7, 64, 10));
  engine->MidiIn(in(0xB7, 64, 0));
  EXPECT_THAT(takeSent(), ElementsAre(ShortMessage{0xB2, 64, 64}, ShortMessage{0xB2, 64, 0}));
  std::uint16_t space = vk::Space;
  engine->KeyDown(space, kNoShift);
  EXPECT_TRUE(engine->SustainHeld());
  engine->MidiIn(in(0xB0, 64, 0));
  EXPECT_FALSE(engine->SustainHeld());
  engine->KeyUp(space, kNoShift);
  EXPECT_THAT(takeSent(), ElementsAre(ShortMessage{0xB4, 64, 64}, ShortMessage{0xB4, 64, 0}));
}

// Every other channel message goes out on the engine's channel with its data as it came; system messages go
// nowhere, nor do data bytes without a status.
TEST_F(MidiIn, OtherChannelMessagesPassOnTheEnginesChannel) {
  engine->SetChannel(5);
  for (const ShortMessage& message :
       {in(0xA3, 60, 33), in(0xB0, 1, 99), in(0xB9, 7, 0), in(0xCF, 12, 0), in(0xD1, 80, 0), in(0xE0, 0, 127),
        in(0xF8, 0, 0), in(0xF2, 1, 2), in(0x40, 1, 2)})
    EXPECT_FALSE(engine->MidiIn(message));
  EXPECT_THAT(takeSent(),
              ElementsAre(ShortMessage{0xA5, 60, 33}, ShortMessage{0xB5, 1, 99}, ShortMessage{0xB5, 7, 0},
                          ShortMessage{0xC5, 12, 0}, ShortMessage{0xD5, 80, 0}, ShortMessage{0xE5, 0, 127}));
}

// Incoming notes held when the device is about to close are ended like held keys: their note-offs send
// nothing more afterwards.
TEST_F(MidiIn, SilenceHeldEndsIncomingNotesAndThePedal) {
  engine->SetPlayMode(1);
  engine->MidiIn(in(0x90, 60, 80));
  engine->MidiIn(in(0xB0, 64, 127));
  std::uint16_t q = vk::Q;
  engine->KeyDown(q, kNoShift);
  takeSent();
  engine->SilenceHeld();
  std::vector<ShortMessage> expected = noteOffs({60, 64, 67, 72});
  const std::vector<ShortMessage> ofKey = noteOffs({60, 64, 67, 72});
  expected.insert(expected.begin(), ofKey.begin(), ofKey.end());
  expected.push_back({0xB0, 64, 0});
  EXPECT_THAT(takeSent(), ElementsAreArray(expected));
  engine->MidiIn(in(0x80, 60, 0));
  engine->KeyUp(q, kNoShift);
  EXPECT_THAT(takeSent(), IsEmpty());
}

}  // namespace
}  // namespace tastrel::test
