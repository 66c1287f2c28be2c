// The MIDI services without a running server: the composite's routing, device names, and services that
// cannot reach their system.
#include <gtest/gtest.h>
#include <filesystem>

#include <memory>
#include <string>
#include <vector>

#include "engine/CompositeMidiService.h"
#include "engine/ShortMessageLength.h"
#include "engine/rtmidi/DeviceNames.h"
#include "engine/rtmidi/RtMidiService.h"
#include "tests/support/recording/RecordingMidiService.h"

namespace tastrel {
namespace {

using test::RecordingLog;
using test::RecordingMidiService;

constexpr ShortMessage kNoteOn{0x90, 60, 95};

struct Composite {
  std::vector<std::shared_ptr<RecordingLog>> logs;
  std::unique_ptr<CompositeMidiService> service;
};

// One recording service per entry of `devices`, in that order.
Composite makeComposite(const std::vector<std::vector<std::string>>& devices) {
  Composite composite;
  std::vector<std::unique_ptr<MidiService>> services;
  for (const auto& names : devices) {
    auto log = std::make_shared<RecordingLog>();
    log->devices = names;
    composite.logs.push_back(log);
    services.push_back(std::make_unique<RecordingMidiService>(log));
  }
  composite.service = std::make_unique<CompositeMidiService>(std::move(services));
  return composite;
}

TEST(CompositeMidiService, ListsDevicesServiceAfterServiceAndRoutesOpenToTheOwner) {
  Composite c = makeComposite({{"a0", "a1"}, {}, {"c0"}});
  EXPECT_EQ(c.service->listDevices(), (std::vector<std::string>{"a0", "a1", "c0"}));

  struct Case {
    int device;
    std::size_t owner;
    int local;
  };
  for (const Case& k : {Case{0, 0, 0}, Case{1, 0, 1}, Case{2, 2, 0}}) {
    SCOPED_TRACE(k.device);
    ASSERT_TRUE(c.service->open(k.device).ok);
    for (std::size_t i = 0; i < c.logs.size(); ++i) {
      EXPECT_EQ(c.logs[i]->openDevice, i == k.owner ? std::optional<int>(k.local) : std::nullopt);
    }
    ASSERT_TRUE(c.service->send(kNoteOn, std::nullopt).ok);
    EXPECT_EQ(c.logs[k.owner]->messages().back(), kNoteOn);
  }
  std::size_t sent = 0;
  for (const auto& log : c.logs) sent += log->sent.size();
  EXPECT_EQ(sent, 3u);
}

TEST(CompositeMidiService, OpeningAnotherDeviceClosesThePreviousOne) {
  Composite c = makeComposite({{"a0"}, {"b0"}});
  c.service->listDevices();
  ASSERT_TRUE(c.service->open(0).ok);
  ASSERT_TRUE(c.service->open(1).ok);
  EXPECT_FALSE(c.logs[0]->openDevice.has_value());
  EXPECT_EQ(c.logs[1]->openDevice, 0);
  c.service->close();
  EXPECT_FALSE(c.logs[1]->openDevice.has_value());
}

TEST(CompositeMidiService, RefusesSendsWhileNothingIsOpen) {
  Composite c = makeComposite({{"a0"}, {"b0"}});
  c.service->listDevices();
  const MidiResult before = c.service->send(kNoteOn, std::nullopt);
  EXPECT_FALSE(before.ok);
  EXPECT_EQ(before.text, "No MIDI output device is open");

  ASSERT_TRUE(c.service->open(0).ok);
  c.logs[1]->openFails = true;
  EXPECT_FALSE(c.service->open(1).ok);  // the failed open leaves nothing open, also not device 0
  const MidiResult after = c.service->send(kNoteOn, std::nullopt);
  EXPECT_FALSE(after.ok);
  EXPECT_EQ(after.text, "No MIDI output device is open");
  EXPECT_TRUE(c.logs[0]->sent.empty());
  EXPECT_TRUE(c.logs[1]->sent.empty());

  for (int outside : {2, -2, 100}) EXPECT_FALSE(c.service->open(outside).ok) << outside;
}

TEST(CompositeMidiService, DefaultDeviceIsThatOfTheFirstServiceWithOne) {
  Composite none = makeComposite({{"a0"}});
  EXPECT_FALSE(none.service->hasDefaultDevice());
  EXPECT_FALSE(none.service->open(-1).ok);

  Composite c = makeComposite({{"a0"}, {"b0"}, {"c0"}});
  c.logs[1]->hasDefault = true;
  c.logs[1]->defaultName = "B default";
  c.logs[2]->hasDefault = true;
  c.logs[2]->defaultName = "C default";
  c.service->listDevices();
  EXPECT_TRUE(c.service->hasDefaultDevice());
  EXPECT_EQ(c.service->defaultDeviceName(), "B default");
  ASSERT_TRUE(c.service->open(-1).ok);
  EXPECT_EQ(c.logs[1]->openDevice, -1);
  ASSERT_TRUE(c.service->send(kNoteOn, std::nullopt).ok);
  EXPECT_EQ(c.logs[1]->sent.size(), 1u);
}

// Every message also reaches the ports of the program's own that the other services have, with its due time,
// whether a device is open or not and whatever the device answers; the device's service sends it, once.
TEST(CompositeMidiService, EveryMessageAlsoGoesToTheOtherServicesOwnPorts) {
  Composite c = makeComposite({{"a0"}, {"b0"}, {"c0"}});
  c.service->listDevices();
  const auto due = MidiClock::time_point(std::chrono::milliseconds(700));
  const ShortMessage noteOff{0x80, 60, 0};
  const ShortMessage bend{0xE0, 0, 64};
  EXPECT_FALSE(c.service->send(kNoteOn, std::nullopt).ok);  // nothing open
  ASSERT_TRUE(c.service->open(1).ok);
  ASSERT_TRUE(c.service->send(noteOff, due).ok);
  c.logs[1]->refuseSend = c.logs[1]->sendCalls + 1;
  EXPECT_FALSE(c.service->send(bend, std::nullopt).ok);

  using test::SentMessage;
  const std::vector<SentMessage> all = {{kNoteOn, std::nullopt}, {noteOff, due}, {bend, std::nullopt}};
  EXPECT_EQ(c.logs[0]->echoed, all);
  EXPECT_EQ(c.logs[2]->echoed, all);
  EXPECT_EQ(c.logs[1]->echoed, (std::vector<SentMessage>{{kNoteOn, std::nullopt}}));
  EXPECT_EQ(c.logs[1]->sent, (std::vector<SentMessage>{{noteOff, due}}));
}

// The arpeggiator's steps carry a due time; the service that owns the device must get it unchanged.
TEST(CompositeMidiService, PassesTheDueTimeToTheOpenService) {
  Composite c = makeComposite({{"a0"}, {"b0"}});
  c.service->listDevices();
  ASSERT_TRUE(c.service->open(1).ok);
  const auto due = MidiClock::time_point(std::chrono::milliseconds(2500));
  ASSERT_TRUE(c.service->send(kNoteOn, due).ok);
  ASSERT_TRUE(c.service->send(kNoteOn, std::nullopt).ok);
  EXPECT_EQ(c.logs[1]->sent, (std::vector<test::SentMessage>{{kNoteOn, due}, {kNoteOn, std::nullopt}}));
  EXPECT_TRUE(c.logs[0]->sent.empty());
}

TEST(DeviceNames, TakeOffTheNumbersRtMidiAdds) {
  struct Case {
    RtMidiApi api;
    const char* rtMidi;
    unsigned index;
    const char* shown;
  };
  const Case cases[] = {
      {RtMidiApi::AlsaSequencer, "Midi Through:Midi Through Port-0 14:0", 0,
       "Midi Through:Midi Through Port-0"},
      {RtMidiApi::AlsaSequencer, "Client:Port 128:0", 3, "Client:Port"},
      {RtMidiApi::AlsaSequencer, "FLUID Synth (1234):Synth input port (1234:0) 130:0", 1,
       "FLUID Synth (1234):Synth input port (1234:0)"},
      {RtMidiApi::AlsaSequencer, "No ids here", 0, "No ids here"},
      {RtMidiApi::AlsaSequencer, "Client:Port 128:", 0, "Client:Port 128:"},
      {RtMidiApi::AlsaSequencer, "Client:Port128:0", 0, "Client:Port128:0"},
      {RtMidiApi::WindowsMultimedia, "Microsoft GS Wavetable Synth 0", 0, "Microsoft GS Wavetable Synth"},
      {RtMidiApi::WindowsMultimedia, "USB MIDI 2 1", 1, "USB MIDI 2"},
      {RtMidiApi::WindowsMultimedia, "USB MIDI 2", 1, "USB MIDI 2"},
      {RtMidiApi::CoreMidi, "IAC Driver Bus 1", 1, "IAC Driver Bus 1"},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(readableDeviceName(k.api, k.rtMidi, k.index), k.shown) << k.rtMidi;
  }
}

TEST(ShortMessageLength, ProgramChangeAndChannelPressureCarryOneDataByte) {
  struct Case {
    std::uint8_t status;
    std::size_t length;
  };
  for (const Case& k : {Case{0x80, 3}, Case{0x9F, 3}, Case{0xB3, 3}, Case{0xC0, 2}, Case{0xCF, 2},
                        Case{0xD5, 2}, Case{0xE0, 3}, Case{0xF1, 2}, Case{0xF2, 3}, Case{0xF8, 1}}) {
    EXPECT_EQ(shortMessageLength(k.status), k.length) << int(k.status);
  }
}

TEST(RtMidiService, AlsaWithoutASequencerListsNothingAndSaysNothing) {
  const bool haveSequencer = std::filesystem::exists("/dev/snd/seq");
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  RtMidiService alsa(RtMidiApi::AlsaSequencer);
  const std::vector<std::string> devices = alsa.listDevices();
  const MidiResult opened = devices.empty() ? alsa.open(0) : MidiResult::refused("not tried");
  const MidiResult sent = alsa.send(kNoteOn, std::nullopt);
  alsa.echo(kNoteOn, std::nullopt);  // the own port: none without a sequencer, and nothing said
  EXPECT_EQ(RtMidiService::makeSequencerPort() != nullptr, haveSequencer);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  if (haveSequencer) {
    for (const auto& name : devices) {
      EXPECT_EQ(readableDeviceName(RtMidiApi::AlsaSequencer, name, 0), name);
    }
  } else {
    EXPECT_TRUE(devices.empty());
    EXPECT_FALSE(opened.ok);
  }
  EXPECT_FALSE(sent.ok);
  EXPECT_EQ(sent.text, "The MIDI output device is not open");
}

// The sequencer's own port, over a fake: made once, when the devices are listed; every message goes out on
// it, sent to the device (also when none is open and the send is refused) or meant for another service's; a
// system that gives no port leaves the service as it was.
TEST(RtMidiService, TheOwnPortGetsEveryMessageOnceItIsMade) {
  struct FakePort : OwnMidiPort {
    explicit FakePort(std::vector<ShortMessage>& sent) : m_sent(sent) {}
    void send(const ShortMessage& message) override { m_sent.push_back(message); }
    std::vector<ShortMessage>& m_sent;
  };
  for (const bool given : {true, false}) {
    SCOPED_TRACE(given);
    int made = 0;
    std::vector<ShortMessage> onPort;
    ::testing::internal::CaptureStderr();
    RtMidiService alsa(RtMidiApi::AlsaSequencer, [&]() -> std::unique_ptr<OwnMidiPort> {
      ++made;
      return given ? std::make_unique<FakePort>(onPort) : nullptr;
    });
    alsa.echo(kNoteOn, std::nullopt);  // before the list: no port yet
    EXPECT_EQ(made, 0);
    alsa.listDevices();
    alsa.listDevices();
    EXPECT_EQ(made, 1);
    const ShortMessage bend{0xE0, 0, 64};
    const ShortMessage program{0xC0, 5, 0};
    alsa.echo(bend, std::nullopt);
    EXPECT_FALSE(alsa.send(program, std::nullopt).ok);  // no device open
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(onPort, given ? (std::vector<ShortMessage>{bend, program}) : std::vector<ShortMessage>{});
  }
}

TEST(RtMidiService, AnApiRtMidiLacksListsNothing) {
#if defined(__linux__)
  ::testing::internal::CaptureStderr();
  RtMidiService winmm(RtMidiApi::WindowsMultimedia);
  EXPECT_TRUE(winmm.listDevices().empty());
  EXPECT_FALSE(winmm.open(0).ok);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
#else
  GTEST_SKIP() << "every API RtMidi offers here is compiled in";
#endif
}

}  // namespace
}  // namespace tastrel
