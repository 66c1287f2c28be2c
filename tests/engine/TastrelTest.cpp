#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/engine/EngineFixture.h"

namespace tastrel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

TEST(Tastrel, StartsAtItsDefaultsWithThePortClosed) {
  auto log = std::make_shared<RecordingLog>();
  log->devices = {"One", "Two", "Three"};
  TTastrel engine(std::make_unique<RecordingMidiService>(log));
  EXPECT_EQ(engine.PlayMode(), 0);
  EXPECT_EQ(engine.DisplayText(), "");
  EXPECT_EQ(engine.Octave(), 4);
  EXPECT_EQ(engine.Transpose(), 0);
  EXPECT_EQ(engine.NoteChannel(), 0);
  EXPECT_EQ(engine.NoteVelocity(), 95);
  EXPECT_FALSE(engine.SustainHeld());
  for (int offset = 0; offset < 33; ++offset) EXPECT_FALSE(engine.KeyHeld(offset));
  EXPECT_FALSE(engine.Port().IsOpen());
  EXPECT_EQ(engine.GetDeviceCount(), 3);
  EXPECT_THAT(log->opens, IsEmpty());
}

TEST(Tastrel, ListsDevicesAndReselectsAsTheWindowDoes) {
  auto log = std::make_shared<RecordingLog>();
  log->devices = {"One", "Two", "Three"};
  TTastrel engine(std::make_unique<RecordingMidiService>(log));
  std::vector<std::string> names;
  for (int i = 0; i < engine.GetDeviceCount(); ++i) {
    engine.SetDevice(i);
    names.push_back(engine.GetDeviceName());
  }
  EXPECT_THAT(names, ElementsAre("One", "Two", "Three"));
  engine.ClosePort();
  engine.SetDevice(1);
  engine.OpenPort();
  engine.ClosePort();
  engine.SetDevice(2);
  engine.OpenPort();
  EXPECT_THAT(log->opens, ElementsAre(1, 2));
  EXPECT_EQ(log->closes, 1u);
  EXPECT_EQ(log->openDevice, 2);
  EXPECT_EQ(portErrorOf([&] { engine.SetDevice(0); }), "Change to DeviceID while device was open");
  EXPECT_EQ(engine.GetDeviceName(), "Three");
  EXPECT_EQ(log->listCalls, 1u);
}

TEST(Tastrel, DestructionClosesAnOpenPort) {
  auto log = std::make_shared<RecordingLog>();
  log->devices = {"One"};
  {
    TTastrel engine(std::make_unique<RecordingMidiService>(log));
    engine.OpenPort();
    ASSERT_EQ(log->openDevice, 0);
  }
  EXPECT_EQ(log->closes, 1u);
  EXPECT_FALSE(log->openDevice);
}

TEST_F(EngineTest, HeldKeySoundsOnceThroughAutoRepeat) {
  for (int i = 0; i < 5; ++i) press(vk::Z);
  release(vk::Z);
  release(vk::Z);
  EXPECT_THAT(sent(), ElementsAre(noteOn(48), noteOff(48)));
}

TEST_F(EngineTest, KeysSharingAnOffsetShareOneFlag) {
  const std::pair<std::uint16_t, std::uint16_t> pairs[] = {
      {vk::Q, vk::OemComma},          {vk::Digit2, vk::L},   {vk::W, vk::OemPeriod},
      {vk::Digit3, vk::OemSemicolon}, {vk::E, vk::OemSlash},
  };
  int note = 60;
  for (const auto& [first, second] : pairs) {
    for (const bool releaseSecondFirst : {false, true}) {
      press(first);
      press(second);
      release(releaseSecondFirst ? second : first);
      release(releaseSecondFirst ? first : second);
      EXPECT_THAT(takeSent(), ElementsAre(noteOn(note), noteOff(note))) << first << " " << second;
    }
    ++note;
  }
}

struct ModifierCase {
  ShiftState shift;
  bool plays;
};

TEST_F(EngineTest, OnlyAltAloneOrCtrlAloneSilenceAPress) {
  const ModifierCase cases[] = {
      {{false, false, false}, true}, {{true, false, false}, true}, {{false, true, false}, false},
      {{false, false, true}, false}, {{true, true, false}, true},  {{true, false, true}, true},
      {{false, true, true}, true},   {{true, true, true}, true},
  };
  for (const auto& c : cases) {
    press(vk::Z, c.shift);
    release(vk::Z);  // the release of a silenced press finds no held flag
    const auto expected = c.plays ? std::vector{noteOn(48), noteOff(48)} : std::vector<ShortMessage>{};
    EXPECT_THAT(takeSent(), ElementsAreArray(expected))
        << "shift " << c.shift.shift << " alt " << c.shift.alt << " ctrl " << c.shift.ctrl;
  }
}

TEST_F(EngineTest, ReleaseIgnoresModifiers) {
  press(vk::Z);
  release(vk::Z, kCtrlOnly);
  press(vk::Space);
  release(vk::Space, kAltOnly);
  EXPECT_THAT(sent(),
              ElementsAre(noteOn(48), noteOff(48), ShortMessage{0xB0, 64, 64}, ShortMessage{0xB0, 64, 0}));
}

TEST_F(EngineTest, SilencingModifiersStopEveryEngineKey) {
  for (const ShiftState shift : {kAltOnly, kCtrlOnly}) {
    press(vk::Space, shift);
    press(vk::F4, shift);
    press(vk::F8, shift);
  }
  EXPECT_THAT(sent(), IsEmpty());
  EXPECT_FALSE(engine->SustainHeld());
  EXPECT_EQ(engine->Octave(), 4);
  EXPECT_EQ(engine->Transpose(), 0);
}

TEST_F(EngineTest, SpaceIsASustainPedalOnTheKeyChannel) {
  engine->SetChannel(5);
  press(vk::Space);
  press(vk::Space);
  EXPECT_TRUE(engine->SustainHeld());
  engine->SetChannel(2);  // the pedal is lifted where it went down, not on the channel of now
  release(vk::Space);
  release(vk::Space);
  EXPECT_FALSE(engine->SustainHeld());
  EXPECT_THAT(sent(), ElementsAre(ShortMessage{0xB5, 64, 64}, ShortMessage{0xB5, 64, 0}));
  EXPECT_EQ(engine->DisplayText(), "");
}

TEST_F(EngineTest, OctaveKeysStepEveryRepeatAndStopAtTheEnds) {
  std::vector<std::int32_t> octaves;
  for (int i = 0; i < 8; ++i) {
    press(vk::F4);
    octaves.push_back(engine->Octave());
  }
  EXPECT_THAT(octaves, ElementsAre(5, 6, 7, 8, 9, 10, 10, 10));
  octaves.clear();
  for (int i = 0; i < 12; ++i) {
    press(vk::F3);
    octaves.push_back(engine->Octave());
  }
  EXPECT_THAT(octaves, ElementsAre(9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0, 0));
  EXPECT_EQ(engine->OctaveDown(), 0);
  EXPECT_EQ(engine->OctaveUp(), 1);
  engine->SetOctave(10);
  EXPECT_EQ(engine->OctaveUp(), 10);
  EXPECT_EQ(engine->OctaveDown(), 9);
  release(vk::F3);
  EXPECT_THAT(sent(), IsEmpty());
  EXPECT_EQ(engine->DisplayText(), "");
}

TEST_F(EngineTest, TransposeKeysHoldTwentyFiveValues) {
  std::set<std::int32_t> seen{engine->Transpose()};
  for (int i = 0; i < 15; ++i) {
    press(vk::F8);
    seen.insert(engine->Transpose());
  }
  EXPECT_EQ(engine->Transpose(), 12);
  for (int i = 0; i < 30; ++i) {
    press(vk::F7);
    seen.insert(engine->Transpose());
  }
  EXPECT_EQ(engine->Transpose(), -12);
  EXPECT_EQ(seen.size(), 25u);
  EXPECT_EQ(*seen.begin(), -12);
  EXPECT_EQ(*seen.rbegin(), 12);
  engine->StepTranspose(true);
  EXPECT_EQ(engine->Transpose(), -11);
  EXPECT_THAT(sent(), IsEmpty());
}

TEST_F(EngineTest, VelocityAndChannelOfTheKey) {
  engine->SetVelocity(127);
  engine->SetChannel(15);
  press(vk::Q);
  EXPECT_THAT(takeSent(), ElementsAre(ShortMessage{0x9F, 60, 127}));
  EXPECT_EQ(engine->DisplayText(), "C4  (v127) (T0)");
  engine->SetVelocity(0);
  release(vk::Q);
  EXPECT_THAT(takeSent(), ElementsAre(ShortMessage{0x8F, 60, 0}));
}

// A change while a key is held: the release ends exactly the notes its press sounded, on their channel.
struct HeldChangeCase {
  const char* what;
  void (*change)(TTastrel&);
};

const HeldChangeCase kHeldChanges[] = {
    {"octave", [](TTastrel& e) { e.OctaveUp(); }},
    {"set octave", [](TTastrel& e) { e.SetOctave(2); }},
    {"transpose", [](TTastrel& e) { e.StepTranspose(false); }},
    {"channel", [](TTastrel& e) { e.SetChannel(3); }},
    {"velocity", [](TTastrel& e) { e.SetVelocity(10); }},
    {"play mode", [](TTastrel& e) { e.SetPlayMode(8); }},
};

TEST_F(EngineTest, ReleaseEndsWhatThePressSoundedWhateverChangedSince) {
  for (const auto& c : kHeldChanges) {
    engine->SetOctave(4);
    engine->SetChannel(0);
    engine->SetPlayMode(0);
    engine->SetVelocity(95);
    while (engine->Transpose() < 0) engine->StepTranspose(true);
    press(vk::Q);
    c.change(*engine);
    release(vk::Q);
    EXPECT_THAT(takeSent(), ElementsAre(noteOn(60), noteOff(60))) << c.what;
  }
}

TEST_F(EngineTest, AReleaseAfterAChangeDoesNotCutTheNoteOfAnotherHeldKey) {
  press(vk::Z);  // C3
  engine->OctaveUp();
  press(vk::M);  // B4 at octave 5 ...
  engine->OctaveDown();
  engine->StepTranspose(true);
  press(vk::Q);  // ... and C#4 at octave 4, transposed up
  release(vk::M);
  release(vk::Z);
  EXPECT_THAT(takeSent(), ElementsAre(noteOn(48), noteOn(71), noteOn(61), noteOff(71), noteOff(48)));
  release(vk::Q);
  EXPECT_THAT(takeSent(), ElementsAre(noteOff(61)));
}

TEST_F(EngineTest, SilenceHeldEndsTheHeldNotesAndThePedalWhereTheyWentAndKeepsTheKeysHeld) {
  engine->SetPlayMode(11);  // C and E above the key
  engine->SetChannel(2);
  press(vk::Q);
  press(vk::Space);
  engine->SetChannel(7);
  engine->SetPlayMode(0);
  press(vk::Z);
  takeSent();
  engine->SilenceHeld();
  EXPECT_THAT(takeSent(),
              ElementsAre(noteOff(48, 7), noteOff(60, 2), noteOff(64, 2), ShortMessage{0xB2, 64, 0}));
  EXPECT_TRUE(engine->KeyHeld(12));
  EXPECT_TRUE(engine->KeyHeld(0));
  EXPECT_TRUE(engine->SustainHeld());
  // Auto-repeat sounds nothing again, and the releases have nothing left to end.
  press(vk::Q);
  press(vk::Space);
  release(vk::Q);
  release(vk::Z);
  release(vk::Space);
  EXPECT_THAT(sent(), IsEmpty());
  EXPECT_FALSE(engine->KeyHeld(12));
  EXPECT_FALSE(engine->SustainHeld());
  engine->SilenceHeld();
  EXPECT_THAT(sent(), IsEmpty());
}

TEST_F(EngineTest, PanicSilencesEveryChannelAndKeepsHeldKeys) {
  press(vk::Q);
  press(vk::Space);
  takeSent();
  engine->Panic();
  std::vector<ShortMessage> expected;
  for (int channel = 0; channel < 16; ++channel)
    expected.push_back({static_cast<std::uint8_t>(0xB0 + channel), 0x78, 0x00});
  EXPECT_THAT(takeSent(), ElementsAreArray(expected));
  EXPECT_TRUE(engine->KeyHeld(12));
  EXPECT_TRUE(engine->SustainHeld());
  release(vk::Q);
  EXPECT_THAT(takeSent(), ElementsAre(noteOff(60)));
}

TEST_F(EngineTest, SendShortPassesFullBytesUnchanged) {
  engine->SendShort(0xE3, 0x7F, 0x40);
  engine->SendShort(0xC0, 0xFF, 0x80);
  EXPECT_THAT(sent(), ElementsAre(ShortMessage{0xE3, 0x7F, 0x40}, ShortMessage{0xC0, 0xFF, 0x80}));
}

TEST_F(EngineTest, KeyHeldIsFalseOutsideTheOffsets) {
  press(vk::OemBackslash);
  EXPECT_TRUE(engine->KeyHeld(32));
  EXPECT_FALSE(engine->KeyHeld(33));
  EXPECT_FALSE(engine->KeyHeld(-1));
}

TEST_F(EngineTest, KeyNoteOnAndOffWorkWithoutHeldFlags) {
  engine->KeyNoteOn(12);
  engine->SetChannel(1);
  engine->KeyNoteOn(12);
  engine->KeyNoteOff(0);  // sounds nothing, so it ends nothing
  EXPECT_THAT(sent(), ElementsAre(noteOn(60), noteOn(60, 95, 1)));
  EXPECT_FALSE(engine->KeyHeld(12));
  EXPECT_EQ(engine->DisplayText(), "C4  (v95) (T0)");
  // A second note-on of a sounding offset adds to what its note-off ends.
  engine->KeyNoteOff(12);
  EXPECT_THAT(takeSent(), ElementsAre(noteOn(60), noteOn(60, 95, 1), noteOff(60), noteOff(60, 1)));
  engine->KeyNoteOff(12);
  EXPECT_THAT(sent(), IsEmpty());
}

// A refused send ends the operation there: earlier messages stay sent, the flag stays as it was set, the
// text keeps its old value.
struct FailureCase {
  std::string refusal;
  std::string message;
};

TEST_F(EngineTest, RefusedSendInTheMiddleOfAStack) {
  const FailureCase cases[] = {{"Device unplugged", "Device unplugged"},
                               {"", "Specified error number is out of range"}};
  for (const auto& c : cases) {
    engine->SetPlayMode(0);
    press(vk::Z);
    release(vk::Z);
    log->clearRecord();
    ASSERT_EQ(engine->DisplayText(), "C3  (v95) (T0)");

    engine->SetPlayMode(8);
    log->refuseSend = 3;
    log->refuseText = c.refusal;
    EXPECT_EQ(portErrorOf([&] { press(vk::Q); }), c.message);
    EXPECT_THAT(takeSent(), ElementsAre(noteOn(60), noteOn(64)));
    EXPECT_TRUE(engine->KeyHeld(12));
    EXPECT_EQ(engine->DisplayText(), "C3  (v95) (T0)");

    release(vk::Q);
    EXPECT_THAT(takeSent(), ElementsAreArray(noteOffs({60, 64, 67, 71, 74})));
    EXPECT_FALSE(engine->KeyHeld(12));
  }
}

TEST_F(EngineTest, RefusedNoteOffClearsTheFlagFirst) {
  engine->SetPlayMode(1);
  press(vk::Q);
  log->refuseSend = log->sendCalls + 2;
  log->refuseText = "Gone";
  EXPECT_EQ(portErrorOf([&] { release(vk::Q); }), "Gone");
  EXPECT_FALSE(engine->KeyHeld(12));
  EXPECT_THAT(sent(), ElementsAre(noteOn(60), noteOn(64), noteOn(67), noteOn(72), noteOff(60)));
}

TEST_F(EngineTest, RefusedSustainKeepsTheFlagAndARefusedReleaseClearsIt) {
  log->refuseSend = 1;
  log->refuseText = "No";
  EXPECT_EQ(portErrorOf([&] { press(vk::Space); }), "No");
  EXPECT_TRUE(engine->SustainHeld());
  release(vk::Space);
  EXPECT_THAT(takeSent(), ElementsAre(ShortMessage{0xB0, 64, 0}));

  press(vk::Space);
  log->refuseSend = log->sendCalls + 1;
  EXPECT_EQ(portErrorOf([&] { release(vk::Space); }), "No");
  EXPECT_FALSE(engine->SustainHeld());
  release(vk::Space);
  EXPECT_THAT(sent(), ElementsAre(ShortMessage{0xB0, 64, 64}));
}

TEST_F(EngineTest, RefusedPanicStopsAtThatChannel) {
  log->refuseSend = 5;
  log->refuseText = "Busy";
  EXPECT_EQ(portErrorOf([&] { engine->Panic(); }), "Busy");
  EXPECT_EQ(sent().size(), 4u);
  EXPECT_EQ(sent().back(), (ShortMessage{0xB3, 120, 0}));
}

TEST(Tastrel, PortThatCannotOpenRefusesEveryKey) {
  auto log = std::make_shared<RecordingLog>();
  log->devices = {"One"};
  log->openFails = true;
  TTastrel engine(std::make_unique<RecordingMidiService>(log));
  engine.OpenPort();
  std::uint16_t key = vk::Q;
  EXPECT_EQ(portErrorOf([&] { engine.KeyDown(key, {}); }), "The device cannot be opened");
  EXPECT_TRUE(engine.KeyHeld(12));
  EXPECT_EQ(engine.DisplayText(), "");
  EXPECT_EQ(portErrorOf([&] { engine.SendShort(0xB0, 1, 0); }), "The device cannot be opened");
  EXPECT_EQ(portErrorOf([&] { engine.KeyUp(key, {}); }), "The device cannot be opened");
  EXPECT_FALSE(engine.KeyHeld(12));
  EXPECT_EQ(log->sendCalls, 0u);
}

}  // namespace
}  // namespace tastrel::test
