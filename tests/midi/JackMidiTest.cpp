// The real MIDI path: the JACK service against a private jackd with the dummy backend, and a receiver
// port that keeps every event with its frame time.
#include <gtest/gtest.h>
#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/MidiOutput.h"
#include "engine/Tastrel.h"
#include "engine/jack/JackMidiInput.h"
#include "engine/jack/JackMidiService.h"
#include "engine/system/SystemMidiService.h"
#include "keys/VirtualKeys.h"
#include "tests/support/jack/JackServer.h"

namespace tastrel {
namespace {

using test::JackReceiver;
using test::JackServer;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

constexpr std::uint8_t kNoteOn = 0x90;
constexpr std::uint8_t kNoteOff = 0x80;
constexpr std::uint8_t kControlChange = 0xB0;
constexpr std::uint8_t kProgramChange = 0xC0;
constexpr std::uint8_t kSustain = 64;
constexpr std::uint8_t kSustainOn = 64;
constexpr std::uint8_t kVelocity = 95;

// JACK's time-to-frame conversion follows the dummy backend's wake-ups through a filter; on a busy machine
// it moves by a few frames now and then. A due time ignored or misread shows as hundreds of frames.
constexpr std::int64_t kClockNoise = 8;

std::vector<Bytes> bytesOf(const std::vector<JackReceiver::Event>& events) {
  std::vector<Bytes> bytes;
  for (const auto& event : events) bytes.emplace_back(event.bytes.begin(), event.bytes.begin() + event.size);
  return bytes;
}

std::int64_t framesBetween(std::uint32_t from, std::uint32_t to) {
  return static_cast<std::int32_t>(to - from);
}

std::uint64_t jackMicrosAt(MidiClock::time_point time) {
  const auto jack = time.time_since_epoch() + JackMidiService::measureClockOffset();
  return static_cast<std::uint64_t>(std::chrono::round<std::chrono::microseconds>(jack).count());
}

// Index of `name` in `devices`, or -1.
int indexOf(const std::vector<std::string>& devices, const std::string& name) {
  for (std::size_t i = 0; i < devices.size(); ++i) {
    if (devices[i] == name) return static_cast<int>(i);
  }
  return -1;
}

// A server, a receiver on it, and a JACK service opened to the receiver.
template <typename Condition>
bool waitFor(Condition condition, std::chrono::milliseconds limit) {
  const auto giveUp = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

class JackMidi : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_THROW(m_server = std::make_unique<JackServer>());
    ASSERT_NO_THROW(m_receiver = std::make_unique<JackReceiver>());
    const int device = indexOf(m_service.listDevices(), m_receiver->portName());
    ASSERT_GE(device, 0);
    const MidiResult opened = m_service.open(device);
    ASSERT_TRUE(opened.ok) << opened.text;
  }

  void TearDown() override { m_service.close(); }

  std::unique_ptr<JackServer> m_server;
  std::unique_ptr<JackReceiver> m_receiver;
  JackMidiService m_service;
};

// Sends `message` every few milliseconds until the service refuses it (the server's end has reached it), for
// 20 s at most; the last result.
MidiResult sendUntilRefused(JackMidiService& service, const ShortMessage& message) {
  MidiResult sent;
  const auto giveUp = std::chrono::steady_clock::now() + 20s;
  while (sent.ok && std::chrono::steady_clock::now() < giveUp) {
    sent = service.send(message, std::nullopt);
    std::this_thread::sleep_for(5ms);
  }
  return sent;
}

TEST(JackDevices, ListTheServersMidiInputsByFullNameAndNothingElse) {
  JackServer server;
  JackReceiver first("first");
  JackReceiver second("second");
  JackMidiService jack;
  const std::vector<std::string> devices = jack.listDevices();
  EXPECT_EQ(devices, (std::vector<std::string>{"first:in", "second:in"}));
  EXPECT_EQ(first.portName(), "first:in");
  // The ALSA sequencer is not there, so the system's list is the built-in synthesizer, then JACK's.
  if (!std::filesystem::exists("/dev/snd/seq")) {
    EXPECT_EQ(makeSystemMidiService()->listDevices(),
              (std::vector<std::string>{"Built-in synthesizer", "first:in", "second:in"}));
  }
}

// The program's own MIDI input port is there for a keyboard, never as an output device, and it takes what a
// client sends it; a server that comes back gets the port again by itself.
TEST(JackDevices, TheProgramsOwnInputPortIsNoDeviceAndComesBackWithItsServer) {
  JackServer server;
  JackReceiver receiver("first");
  JackMidiInput input;
  JackMidiService jack;
  EXPECT_EQ(jack.listDevices(), (std::vector<std::string>{"first:in"}));
  ASSERT_TRUE(input.open());
  EXPECT_EQ(input.portName(), "Tastrel:in");

  test::JackSender keyboard;
  ASSERT_TRUE(keyboard.connect(keyboard.portName(), input.portName()));
  keyboard.send(0x90, 60, 100);
  keyboard.send(0xF8, 0, 0);  // a clock tick: no channel message, not kept
  keyboard.send(0xC3, 7, 0);
  std::vector<ShortMessage> arrived;
  ShortMessage message;
  const auto giveUp = std::chrono::steady_clock::now() + 5s;
  while (arrived.size() < 2 && std::chrono::steady_clock::now() < giveUp) {
    if (input.next(message))
      arrived.push_back(message);
    else
      std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(arrived, (std::vector<ShortMessage>{{0x90, 60, 100}, {0xC3, 7, 0}}));

  server.kill();
  ASSERT_TRUE(waitFor([&] { return !input.isOpen(); }, 5s));
  EXPECT_FALSE(input.open());
  EXPECT_EQ(input.portName(), "");
  server.restart();
  // Nothing asks for it: the client comes back within the keeper's retry.
  ASSERT_TRUE(waitFor([&] { return input.isOpen(); }, 10s));
  EXPECT_EQ(input.portName(), "Tastrel:in");
}

TEST(JackDevices, WithNoServerListNothingSayNothingAndRefuse) {
  ::setenv("JACK_DEFAULT_SERVER", JackServer::uniqueName("absent").c_str(), 1);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  JackMidiService jack;
  const std::vector<std::string> devices = jack.listDevices();
  const MidiResult opened = jack.open(0);
  const MidiResult sent = jack.send({kNoteOn, 60, kVelocity}, std::nullopt);
  const std::size_t systemDevices = makeSystemMidiService()->listDevices().size();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  EXPECT_TRUE(devices.empty());
  EXPECT_FALSE(opened.ok);
  EXPECT_FALSE(sent.ok);
  EXPECT_EQ(sent.text, "The JACK MIDI port is not open");
  if (!std::filesystem::exists("/dev/snd/seq")) {
    EXPECT_EQ(systemDevices, 1u);  // the built-in synthesizer alone
  }
}

// Counts the clients the server takes in whose names begin with the program's, as another client sees them.
class ClientWatch {
 public:
  ClientWatch() {
    jack_status_t status{};
    m_client = jack_client_open("watch", JackNoStartServer, &status);
    if (!m_client) return;
    jack_set_client_registration_callback(
        m_client,
        [](const char* name, int registered, void* self) {
          if (registered && std::string(name).rfind(kMidiClientName, 0) == 0)
            ++static_cast<ClientWatch*>(self)->m_registered;
        },
        this);
    jack_activate(m_client);
  }
  ~ClientWatch() {
    if (m_client) jack_client_close(m_client);
  }
  ClientWatch(const ClientWatch&) = delete;
  ClientWatch& operator=(const ClientWatch&) = delete;
  bool ok() const { return m_client != nullptr; }
  int registered() const { return m_registered.load(); }

 private:
  jack_client_t* m_client = nullptr;
  std::atomic<int> m_registered{0};
};

// Listing, opening, sending right after each open, a change of device and the end of the service all go
// through one client, and what was sent reaches its port before the service ends, also when it ends at once.
TEST(JackDevices, OneClientListsAndSendsAndEverySentMessageArrivesBeforeTheEnd) {
  JackServer server;
  JackReceiver first("first");
  JackReceiver second("second");
  ClientWatch watch;
  ASSERT_TRUE(watch.ok());
  {
    JackMidiService jack;
    const std::vector<std::string> devices = jack.listDevices();
    ASSERT_EQ(devices, (std::vector<std::string>{"first:in", "second:in"}));
    ASSERT_TRUE(jack.open(0).ok);
    ASSERT_TRUE(jack.send({kNoteOn, 60, kVelocity}, std::nullopt).ok);
    ASSERT_TRUE(jack.send({kNoteOff, 60, 0}, std::nullopt).ok);
    ASSERT_TRUE(jack.open(1).ok);
    for (std::uint8_t note = 0; note < 100; ++note) {
      ASSERT_TRUE(jack.send({kNoteOn, note, kVelocity}, std::nullopt).ok);
      ASSERT_TRUE(jack.send({kNoteOff, note, 0}, std::nullopt).ok);
    }
    ASSERT_TRUE(jack.send({kControlChange, 120, 0}, std::nullopt).ok);
    ASSERT_TRUE(jack.send({kControlChange, 121, 0}, std::nullopt).ok);
    // The one client has its two ports.
    const test::JackSender other("other");
    EXPECT_EQ(other.ports("^Tastrel", false), (std::vector<std::string>{"Tastrel:out"}));
    EXPECT_EQ(other.ports("^Tastrel", true), (std::vector<std::string>{"Tastrel:in"}));
  }
  std::vector<Bytes> toSecond;
  for (std::uint8_t note = 0; note < 100; ++note) {
    toSecond.push_back({kNoteOn, note, kVelocity});
    toSecond.push_back({kNoteOff, note, 0});
  }
  toSecond.push_back({kControlChange, 120, 0});
  toSecond.push_back({kControlChange, 121, 0});
  // Once the service has ended, nothing more is sent: what has not arrived yet never will.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(bytesOf(first.events()), (std::vector<Bytes>{{kNoteOn, 60, kVelocity}, {kNoteOff, 60, 0}}));
  EXPECT_EQ(bytesOf(second.events()), toSecond);
  EXPECT_EQ(watch.registered(), 1);
}

// Tastrel:out is the program's: a connection the user made to it stays whatever device the service opens or
// closes; the service takes away only the connection it made itself (one the user had made to the same
// port before stays); with no JACK device open, what another device is sent goes out on it.
TEST(JackDevices, OnlyTheDevicesOwnConnectionComesAndGoes) {
  JackServer server;
  JackReceiver first("first");
  JackReceiver second("second");
  JackReceiver patched("patched");
  const test::JackSender user("user");
  JackMidiService jack;
  ASSERT_EQ(jack.listDevices(), (std::vector<std::string>{"first:in", "second:in", "patched:in"}));
  ASSERT_TRUE(user.connect("Tastrel:out", "patched:in"));
  ASSERT_TRUE(user.connect("Tastrel:out", "second:in"));
  const auto connections = [&] {
    std::vector<std::string> names = user.connections("Tastrel:out");
    std::sort(names.begin(), names.end());
    return names;
  };
  struct Step {
    int open;  // the device opened; -1: close
    std::vector<std::string> connected;
  };
  const std::vector<std::string> users = {"patched:in", "second:in"};
  const std::vector<std::string> withFirst = {"first:in", "patched:in", "second:in"};
  for (const Step& step :
       {Step{0, withFirst}, Step{1, users}, Step{-1, users}, Step{0, withFirst}, Step{-1, users}}) {
    SCOPED_TRACE(step.open);
    if (step.open < 0) {
      jack.close();
    } else {
      ASSERT_TRUE(jack.open(step.open).ok);
      ASSERT_TRUE(jack.send({kProgramChange, static_cast<std::uint8_t>(step.open), 0}, std::nullopt).ok);
    }
    EXPECT_TRUE(waitFor([&] { return connections() == step.connected; }, 5s))
        << ::testing::PrintToString(connections());
  }
  EXPECT_FALSE(jack.send({kNoteOn, 60, kVelocity}, std::nullopt).ok);
  jack.echo({kNoteOn, 61, kVelocity}, std::nullopt);
  // Each program change reached the device open then and every connection the user made.
  const std::vector<Bytes> toUsers = {
      {kProgramChange, 0}, {kProgramChange, 1}, {kProgramChange, 0}, {kNoteOn, 61, kVelocity}};
  EXPECT_EQ(bytesOf(patched.waitForEvents(toUsers.size())), toUsers);
  EXPECT_EQ(bytesOf(second.waitForEvents(toUsers.size())), toUsers);
  EXPECT_EQ(bytesOf(first.events()), (std::vector<Bytes>{{kProgramChange, 0}, {kProgramChange, 0}}));
}

TEST(JackEngine, KeysPlayedThroughTheEngineArriveExactlyAndInOrder) {
  JackServer server;
  JackReceiver receiver;
  TTastrel engine(makeSystemMidiService());
  int device = -1;
  for (int i = 0; i < engine.GetDeviceCount(); ++i) {
    engine.SetDevice(i);
    if (engine.GetDeviceName() == receiver.portName()) device = i;
  }
  ASSERT_GE(device, 0);
  engine.SetDevice(device);
  engine.OpenPort();
  ASSERT_TRUE(engine.Port().IsOpen());

  constexpr ShiftState kNone{};
  constexpr std::uint8_t kMajor = 1;
  std::uint16_t q = vk::Q, z = vk::Z, space = vk::Space;
  engine.KeyDown(q, kNone);
  engine.KeyDown(q, kNone);  // auto-repeat: nothing
  engine.KeyUp(q, kNone);
  engine.SetPlayMode(kMajor);
  engine.SetChannel(2);
  engine.KeyDown(z, kNone);
  engine.KeyUp(z, kNone);
  engine.KeyDown(space, kNone);
  engine.KeyUp(space, kNone);
  engine.SendShort(kProgramChange + 2, 5, 0);

  const std::uint8_t on2 = kNoteOn + 2, off2 = kNoteOff + 2, cc2 = kControlChange + 2;
  const std::vector<Bytes> expected = {
      {kNoteOn, 60, kVelocity},
      {kNoteOff, 60, 0},  // Q
      {on2, 48, kVelocity},
      {on2, 52, kVelocity},
      {on2, 55, kVelocity},
      {on2, 60, kVelocity},  // Z major
      {off2, 48, 0},
      {off2, 52, 0},
      {off2, 55, 0},
      {off2, 60, 0},
      {cc2, kSustain, kSustainOn},
      {cc2, kSustain, 0},       // space
      {kProgramChange + 2, 5},  // one data byte only
  };
  receiver.waitForEvents(expected.size());
  std::this_thread::sleep_for(100ms);  // room for anything that should not come
  EXPECT_EQ(bytesOf(receiver.events()), expected);
}

TEST_F(JackMidi, MixedDueAndImmediateMessagesKeepTheirOrder) {
  struct Sent {
    std::optional<MidiClock::time_point> due;
    std::uint32_t slot = 0;  // the frame a due message belongs to: two periods after its due time
  };
  std::vector<Sent> sent;
  std::mt19937 random(7);
  for (std::uint8_t i = 0; i < 60; ++i) {
    const auto now = MidiClock::now();
    std::optional<MidiClock::time_point> due;
    switch (random() % 4) {
      case 0:
        break;  // at once
      case 1:
        due = now - 50ms;  // long past
        break;
      case 2:
        due = now + 30ms;  // a few cycles ahead: holds what follows
        break;
      default:
        due = now + std::chrono::microseconds(random() % 3000);
        break;
    }
    // Note-offs: a due note-on whose next due message is due as well counts as a step a step late and is
    // dropped; every other message keeps its place.
    ASSERT_TRUE(m_service.send({kNoteOff, i, 0}, due).ok);
    sent.push_back({due, due ? m_receiver->framesAt(jackMicrosAt(*due)) + 2 * m_server->period() : 0});
    if (random() % 3 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(random() % 8));
  }
  const auto events = m_receiver->waitForEvents(sent.size());
  ASSERT_EQ(events.size(), sent.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(events[i].bytes[1], i);
    if (i > 0) {
      EXPECT_GE(framesBetween(events[i - 1].frame, events[i].frame), 0);
    }
    // A due message never goes out before its slot.
    if (sent[i].due) {
      EXPECT_GE(framesBetween(sent[i].slot, events[i].frame), -kClockNoise);
    }
  }
}

TEST_F(JackMidi, DueMessagesKeepTheirGridOnTheFrameClock) {
  constexpr int kCount = 20;
  constexpr auto kStep = 120ms;
  std::mt19937 random(11);
  std::this_thread::sleep_for(2s);  // JACK's clock filter settles after the server starts
  const auto start = MidiClock::now() + 100ms;
  // The frame each message belongs to, read from JACK's clock as it stands when the message is sent.
  std::vector<std::uint32_t> slots;
  for (int i = 0; i < kCount; ++i) {
    const auto due = start + i * kStep;
    // The sender wakes early by a random amount, as a timer thread might, never after the due time.
    std::this_thread::sleep_until(due - 40ms + std::chrono::milliseconds(random() % 36));
    ASSERT_TRUE(m_service.send({kNoteOn, static_cast<std::uint8_t>(i), 1}, due).ok);
    slots.push_back(m_receiver->framesAt(jackMicrosAt(due)) + 2 * m_server->period());
  }
  const auto events = m_receiver->waitForEvents(kCount);
  ASSERT_EQ(events.size(), static_cast<std::size_t>(kCount));
  const std::int64_t stepFrames = m_receiver->sampleRate() * 120 / 1000;
  for (int i = 0; i < kCount; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(events[i].bytes[1], i);
    if (i > 0) {
      EXPECT_LE(std::abs(framesBetween(events[i - 1].frame, events[i].frame) - stepFrames), kClockNoise);
    }
    EXPECT_LE(std::abs(framesBetween(slots[i], events[i].frame)), kClockNoise);
  }
}

// Steps that reach the process thread after their time (the server or the sender stalled): a step whose
// next step is due as well is a step late, and its note-on is dropped; every note-off goes out, in order,
// and so do the step late by less than a step and the messages without a due time behind them.
TEST_F(JackMidi, AStepLateByAStepLosesItsNoteOnButNoNoteOff) {
  std::this_thread::sleep_for(500ms);
  struct Case {
    std::chrono::milliseconds late;  // how long ago the last of five steps 120 ms apart was due
    std::vector<Bytes> expected;
  };
  const std::vector<Bytes> allFive = {{kNoteOff, 0, 0}, {kNoteOn, 1, 1}, {kNoteOff, 1, 0}, {kNoteOn, 2, 1},
                                      {kNoteOff, 2, 0}, {kNoteOn, 3, 1}, {kNoteOff, 3, 0}, {kNoteOn, 4, 1},
                                      {kNoteOff, 4, 0}, {kNoteOn, 5, 1}, {kNoteOn, 99, 1}};
  const Case cases[] = {
      // Due now and on: nothing is late.
      {0ms, allFive},
      // Five steps due 0.5 to 1 s ago: only the last sounds.
      {500ms,
       {{kNoteOff, 0, 0},
        {kNoteOff, 1, 0},
        {kNoteOff, 2, 0},
        {kNoteOff, 3, 0},
        {kNoteOff, 4, 0},
        {kNoteOn, 5, 1},
        {kNoteOn, 99, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.late.count());
    const std::size_t before = m_receiver->events().size();
    const auto last = MidiClock::now() - c.late + (c.late == 0ms ? 480ms : 0ms);
    // Queued at once, as they stand after a stall; the first step's due time is that of the note-off only.
    std::vector<std::pair<ShortMessage, std::optional<MidiClock::time_point>>> messages;
    for (int step = 0; step < 5; ++step) {
      const auto due = last - (4 - step) * 120ms;
      messages.push_back({{kNoteOff, static_cast<std::uint8_t>(step), 0}, due});
      messages.push_back({{kNoteOn, static_cast<std::uint8_t>(step + 1), 1}, due});
    }
    messages.push_back({{kNoteOn, 99, 1}, std::nullopt});  // a key behind the steps
    for (const auto& [message, due] : messages) ASSERT_TRUE(m_service.send(message, due).ok);
    m_receiver->waitForEvents(before + c.expected.size(), 3s);
    std::this_thread::sleep_for(100ms);
    const auto all = m_receiver->events();
    EXPECT_EQ(bytesOf({all.begin() + static_cast<std::ptrdiff_t>(before), all.end()}), c.expected);
  }
}

TEST_F(JackMidi, AFullQueueRefusesWithoutBlocking) {
  // A message due far ahead holds everything behind it in the queue.
  ASSERT_TRUE(m_service.send({kNoteOn, 1, 1}, MidiClock::now() + 60s).ok);
  for (std::size_t i = 1; i < JackMidiService::kQueueCapacity; ++i) {
    ASSERT_TRUE(m_service.send({kNoteOn, 2, 1}, std::nullopt).ok) << i;
  }
  const MidiResult full = m_service.send({kNoteOn, 3, 1}, std::nullopt);
  EXPECT_FALSE(full.ok);
  EXPECT_EQ(full.text, "Too many MIDI messages are waiting for the JACK server");
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(m_receiver->events().empty());
}

TEST_F(JackMidi, TheServerGoingAwayRefusesLaterSends) {
  ASSERT_TRUE(m_service.send({kNoteOn, 60, kVelocity}, std::nullopt).ok);
  ASSERT_EQ(m_receiver->waitForEvents(1).size(), 1u);

  m_server->kill();
  MidiResult sent = sendUntilRefused(m_service, {kNoteOn, 61, kVelocity});
  EXPECT_FALSE(sent.ok);
  EXPECT_EQ(sent.text, "The JACK server has gone away");

  m_service.close();
  const MidiResult closed = m_service.send({kNoteOn, 62, kVelocity}, std::nullopt);
  EXPECT_FALSE(closed.ok);
  EXPECT_EQ(closed.text, "The JACK MIDI port is not open");
  m_service.close();  // harmless again
}

// A server started again under the same name gets the client back by itself, and the device's connection
// by its port's name; while that port is missing the refusal says so, and the port is taken once it is there.
TEST_F(JackMidi, AServerThatComesBackIsUsedAgainThroughTheSamePortName) {
  const std::string port = m_receiver->portName();
  m_receiver.reset();
  m_server->kill();
  MidiResult sent = sendUntilRefused(m_service, {kNoteOn, 61, kVelocity});
  EXPECT_EQ(sent.text, "The JACK server has gone away");

  m_server->restart();
  ASSERT_TRUE(waitFor(
      [&] {
        return m_service.send({kNoteOn, 62, kVelocity}, std::nullopt).text != "The JACK server has gone away";
      },
      10s));
  sent = m_service.send({kNoteOn, 62, kVelocity}, std::nullopt);
  EXPECT_FALSE(sent.ok);
  EXPECT_EQ(sent.text, "The JACK port " + port + " is not there");

  m_receiver = std::make_unique<JackReceiver>();
  // Refused sends are not kept: the first one taken is the first to arrive.
  ASSERT_TRUE(waitFor([&] { return m_service.send({kNoteOn, 63, kVelocity}, std::nullopt).ok; }, 10s));
  ASSERT_TRUE(m_service.send({kNoteOff, 63, 0}, std::nullopt).ok);
  EXPECT_EQ(bytesOf(m_receiver->waitForEvents(2)),
            (std::vector<Bytes>{{kNoteOn, 63, kVelocity}, {kNoteOff, 63, 0}}));
}

}  // namespace
}  // namespace tastrel
