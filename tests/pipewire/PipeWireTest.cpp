// The real program on a headless PipeWire of the test's own (a null sink drives the graph at 48 kHz;
// WirePlumber links streams; PipeWire's PulseAudio service). The test program itself runs on PipeWire's JACK
// library, so its meter (on the sink's monitor ports) and its MIDI receiver are clients of the same graph.
//
// The meter asks for a large node latency (1024 frames) and, unlike PipeWire's JACK clients by default, lets
// others change the quantum, so the graph's quantum while the synthesizer plays is the synthesizer's own
// request: when a change loses the request, the quantum stays at 1024.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/SettingsStore.h"
#include "engine/fluidsynth/FluidSynthService.h"
#include "tests/support/jack/JackServer.h"
#include "tests/support/pipewire/PipeWireServer.h"
#include "tests/support/program/ProgramUnderTest.h"
#include "tests/support/program/Typist.h"
#include "tests/support/program/WholeProgram.h"
#include "tests/synth/JackAudio.h"

namespace tastrel::test {
namespace {

using namespace std::chrono_literals;

constexpr float kThreshold = 1e-3f;  // -60 dBFS
constexpr unsigned kKeycodeQ = 24;   // middle C at the defaults
constexpr std::uint32_t kMeterQuantum = 1024;
const char* const kMeterLatency = "1024/48000";

using Properties = std::map<std::string, std::string>;

// The properties of every node on the server, as pw-dump reports them (numbers as their text).
std::vector<Properties> nodes() {
  const QJsonDocument dump =
      QJsonDocument::fromJson(QByteArray::fromStdString(PipeWireServer::capture("pw-dump 2>/dev/null")));
  std::vector<Properties> found;
  for (const QJsonValue& object : dump.array()) {
    if (object["type"].toString() != "PipeWire:Interface:Node") continue;
    Properties properties;
    const QJsonObject props = object["info"]["props"].toObject();
    for (auto it = props.begin(); it != props.end(); ++it) {
      const QJsonValue value = it.value();
      properties[it.key().toStdString()] = value.isString() ? value.toString().toStdString()
                                           : value.isBool() ? (value.toBool() ? "true" : "false")
                                                            : QString::number(value.toDouble()).toStdString();
    }
    found.push_back(std::move(properties));
  }
  return found;
}

std::string value(const Properties& properties, const std::string& key) {
  const auto it = properties.find(key);
  return it == properties.end() ? std::string() : it->second;
}

// The one node with `key` = `value`, once it is there.
std::optional<Properties> waitForNode(const std::string& key, const std::string& wanted,
                                      std::chrono::milliseconds limit = 10s) {
  std::optional<Properties> node;
  waitUntil(
      [&] {
        for (const Properties& properties : nodes()) {
          if (value(properties, key) == wanted) return node = properties, true;
        }
        return false;
      },
      limit);
  return node;
}

// A meter on PipeWire's JACK, on the sink's monitor ports, that leaves the quantum to others.
std::unique_ptr<JackAudioMeter> sinkMeter() {
  ::setenv("PIPEWIRE_LATENCY", kMeterLatency, 1);
  ::setenv("PIPEWIRE_PROPS", "{ node.lock-quantum = false }", 1);
  auto meter = std::make_unique<JackAudioMeter>("tastrel-test-meter");
  ::unsetenv("PIPEWIRE_PROPS");
  if (!meter->ok()) return nullptr;
  waitUntil([&] { return meter->outputPorts(PipeWireServer::kSinkName).size() == 2; }, 10s);
  if (meter->connectFrom(PipeWireServer::kSinkName) != 2) return nullptr;
  return meter;
}

class PipeWireDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_home.isValid());
    ASSERT_NO_THROW(m_pipewire = std::make_unique<PipeWireServer>());
    ASSERT_NO_THROW(m_xvfb = std::make_unique<Xvfb>());
    m_x = std::make_unique<XClient>(m_xvfb->display());
    m_keys = std::make_unique<XTestTypist>(m_x->display());
    m_config = m_home.path().toStdString() + "/config";
  }

  // The real program with the test's home, settings folder and PipeWire; `onPipeWireJack` starts it the way
  // pw-jack does, on PipeWire's JACK library. Entries of `extra` with an empty value are unset.
  std::unique_ptr<Program> startProgram(bool onPipeWireJack,
                                        std::vector<std::pair<std::string, std::string>> extra) {
    Environment environment = m_pipewire->programEnvironment(onPipeWireJack);
    environment.insert(environment.end(), extra.begin(), extra.end());
    // The runtime folder is the server's, in its environment.
    return std::make_unique<Program>(
        std::vector<std::string>{programPath()},
        programEnvironment({m_home.path().toStdString(), m_config, "", DisplayServer::X11, m_xvfb->display()},
                           environment));
  }

  // Waits for the main window and gives it the keyboard; false when it does not show or take the keyboard.
  bool focusWindow() {
    const unsigned long window = m_x->waitForWindow("Tastrel", 30s);
    return window != 0 && m_x->focus(window);
  }

  QTemporaryDir m_home;
  std::unique_ptr<PipeWireServer> m_pipewire;
  std::unique_ptr<Xvfb> m_xvfb;
  std::unique_ptr<XClient> m_x;
  std::unique_ptr<XTestTypist> m_keys;
  std::string m_config;
};

struct SoundPath {
  const char* name;
  const char* drivers;  // TASTREL_SYNTH_AUDIO; empty for the program's own order
  bool onPipeWireJack;
  std::vector<std::pair<std::string, std::string>> userEnvironment;
  std::pair<std::string, std::string> node;  // how the synthesizer's node is found
  const char* latency;                       // the node latency it must ask for
  std::uint32_t quantum;                     // and so the graph's quantum while it plays
  std::map<std::string, std::string> pulseAttributes;
};

TEST_F(PipeWireDesktop, TheSynthesizerSoundsAtTheSinkWithTheLatencyItAsksFor) {
  // Pulse buffer attributes are in bytes of 32-bit float stereo (8 bytes a frame): with the service's own
  // minimums (16 ms and more) the target length is over 6000.
  const std::vector<SoundPath> paths = {
      {"the program's own order: its PipeWire stream",
       "",
       false,
       {},
       {"node.name", "tastrel-synthesizer"},
       "128/48000",
       128,
       {}},
      {"the user's PIPEWIRE_LATENCY wins",
       "",
       false,
       {{"PIPEWIRE_LATENCY", "512/48000"}},
       {"node.name", "tastrel-synthesizer"},
       "512/48000",
       512,
       {}},
      {"PipeWire's PulseAudio service",
       "pulseaudio",
       false,
       {},
       {"client.api", "pipewire-pulse"},
       "128/48000",
       128,
       {{"pulse.attr.tlength", "3072"}, {"pulse.min.req", "128/48000"}}},
      {"the user's other Pulse properties are kept",
       "pulseaudio",
       false,
       {{"PULSE_PROP", "tastrel.test-mark=kept"}},
       {"client.api", "pipewire-pulse"},
       "128/48000",
       128,
       {{"tastrel.test-mark", "kept"}, {"pulse.min.quantum", "128/48000"}}},
      {"the user's Pulse minimums win",
       "pulseaudio",
       false,
       {{"PULSE_PROP", "pulse.min.req=256/48000 pulse.min.quantum=256/48000"}},
       {"client.api", "pipewire-pulse"},
       "256/48000",
       256,
       {{"pulse.min.req", "256/48000"}}},
      {"PipeWire's JACK (under pw-jack)",
       "jack",
       true,
       {},
       {"node.name", "Tastrel synthesizer"},
       "128/48000",
       128,
       {}},
  };
  const std::unique_ptr<JackAudioMeter> sink = sinkMeter();
  ASSERT_TRUE(sink) << "no meter on the sink's monitor through PipeWire's JACK";
  JackAudioMeter& meter = *sink;

  for (const SoundPath& path : paths) {
    SCOPED_TRACE(path.name);
    ASSERT_TRUE(waitUntil([&] { return meter.periodSize() == kMeterQuantum; }, 10s))
        << "before the program the quantum is the meter's: " << meter.periodSize();
    std::vector<std::pair<std::string, std::string>> extra = path.userEnvironment;
    extra.emplace_back("TASTREL_SYNTH_AUDIO", path.drivers);
    const auto program = startProgram(path.onPipeWireJack, extra);
    ASSERT_TRUE(focusWindow()) << program->output();

    const std::optional<Properties> node = waitForNode(path.node.first, path.node.second);
    ASSERT_TRUE(node) << "no node with " << path.node.first << "=" << path.node.second << "\n"
                      << program->output();
    EXPECT_EQ(value(*node, "node.latency"), path.latency);
    for (const auto& [key, expected] : path.pulseAttributes) EXPECT_EQ(value(*node, key), expected) << key;
    EXPECT_TRUE(waitUntil([&] { return meter.periodSize() == path.quantum; }, 10s))
        << "the graph's quantum while the synthesizer plays: " << meter.periodSize();

    // The key's note reaches the sink: the meter on its monitor hears it.
    ASSERT_TRUE(waitForSilence(meter, kThreshold));
    meter.arm(kThreshold);
    m_keys->press(kKeycodeQ);
    EXPECT_TRUE(waitFor([&] { return meter.firstLoudTime() != 0; }, 5s)) << "nothing loud reached the sink";
    std::this_thread::sleep_for(200ms);
    EXPECT_GT(meter.peak(), 0.01f) << "the note is faint at the sink";
    m_keys->release(kKeycodeQ);
    EXPECT_TRUE(waitForSilence(meter, kThreshold)) << "the note did not end";

    // Nothing is left behind: without the program the graph goes back to the meter's quantum.
    program->kill();
    EXPECT_TRUE(waitUntil([&] { return meter.periodSize() == kMeterQuantum; }, 10s)) << meter.periodSize();
  }
}

// The real program on its built-in synthesizer (device 0) while the user's PipeWire restarts: the sound comes
// back by itself, with no device chosen again.
TEST_F(PipeWireDesktop, TheSynthesizerSoundsAgainAfterPipeWireRestarts) {
  const auto program = startProgram(false, {});
  ASSERT_TRUE(focusWindow()) << program->output();
  ASSERT_TRUE(waitForNode("node.name", "tastrel-synthesizer")) << program->output();
  const auto soundsAtTheSink = [&] {
    const std::unique_ptr<JackAudioMeter> meter = sinkMeter();
    if (!meter || !waitForSilence(*meter, kThreshold)) return false;
    meter->arm(kThreshold);
    m_keys->press(kKeycodeQ);
    const bool heard = waitFor([&] { return meter->firstLoudTime() != 0; }, 5s);
    m_keys->release(kKeycodeQ);
    return heard && waitForSilence(*meter, kThreshold);
  };
  ASSERT_TRUE(soundsAtTheSink()) << program->output();

  ASSERT_NO_THROW(m_pipewire->restart());
  EXPECT_TRUE(waitForNode("node.name", "tastrel-synthesizer")) << "the stream did not come back\n"
                                                               << program->output();
  EXPECT_TRUE(soundsAtTheSink()) << program->output();
  EXPECT_TRUE(program->running());
}

TEST_F(PipeWireDesktop, KeysReachAMidiReceiverThroughPipeWiresJack) {
  JackReceiver receiver("tastrel-test-receiver");
  const int device = deviceNumberOf(receiver.portName());
  ASSERT_GE(device, 0) << receiver.portName() << " is not among the devices on PipeWire's JACK";
  {
    IniFileStore store(m_config + "/Tastrel.ini");
    writeInteger(store, "Setup", "Device", device);
    store.flush();
  }
  const auto program = startProgram(true, {});
  ASSERT_TRUE(focusWindow()) << program->output();
  // Start-up resets the first channel (two control changes); then Q sounds middle C and its release ends it.
  ASSERT_EQ(receiver.waitForEvents(2).size(), 2u) << program->output();
  m_keys->press(kKeycodeQ);
  std::this_thread::sleep_for(50ms);
  m_keys->release(kKeycodeQ);
  const std::vector<JackReceiver::Event> events = receiver.waitForEvents(4);
  ASSERT_EQ(events.size(), 4u) << program->output();
  EXPECT_EQ(events[2].bytes[0], 0x90);
  EXPECT_EQ(events[2].bytes[1], 60);
  EXPECT_GT(events[2].bytes[2], 0);
  EXPECT_EQ(events[3].bytes[0], 0x80);
  EXPECT_EQ(events[3].bytes[1], 60);
}

// The synthesizer's own stream as the device slider uses it: a close takes the stream (and its node) away and
// silences the note; an open brings it back, sounding; a server that goes away leaves a service that still
// takes messages and closes.
TEST(PipeWireStream, ClosingTakesTheStreamAwayAndOpeningBringsItBack) {
  auto pipewire = std::make_unique<PipeWireServer>();
  const std::unique_ptr<JackAudioMeter> meter = sinkMeter();
  ASSERT_TRUE(meter);
  FluidSynthOptions options;
  options.audioDrivers = {"pipewire"};
  options.sampleRate = PipeWireServer::kRate;
  FluidSynthService synth(options);
  const auto hasNode = [] { return waitForNode("node.name", "tastrel-synthesizer", 0ms).has_value(); };
  const auto sounds = [&] {
    meter->arm(kThreshold);
    return synth.send({0x90, 60, 100}, std::nullopt).ok &&
           waitFor([&] { return meter->firstLoudTime() != 0; }, 5s);
  };

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "first open" : "open again");
    const MidiResult opened = synth.open(0);
    ASSERT_TRUE(opened.ok) << opened.text;
    EXPECT_EQ(synth.audioDriver(), "pipewire");
    EXPECT_TRUE(waitUntil(hasNode, 10s));
    ASSERT_TRUE(waitForSilence(*meter, kThreshold));
    EXPECT_TRUE(sounds()) << "the note did not reach the sink";
    synth.close();
    EXPECT_EQ(synth.audioDriver(), "");
    EXPECT_TRUE(waitUntil([&] { return !hasNode(); }, 10s)) << "the stream outlived the close";
    EXPECT_TRUE(waitForSilence(*meter, kThreshold));
  }

  // The first send after the server went away says so; the messages are played all the same.
  ASSERT_TRUE(synth.open(0).ok);
  pipewire.reset();
  ASSERT_TRUE(waitUntil([&] { return !synth.send({0x80, 64, 0}, std::nullopt).ok; }, 5s));
  EXPECT_TRUE(synth.send({0x90, 64, 100}, std::nullopt).ok) << "said more than once";
  synth.close();
  EXPECT_FALSE(synth.open(0).ok) << "opened on a server that is gone";
}

// PipeWire restarted under a playing synthesizer: its stream comes back by itself, with no send and no new
// open, and sounds at the sink again; a note held across the restart ends with its release.
TEST(PipeWireStream, TheStreamComesBackByItselfWhenPipeWireRestarts) {
  PipeWireServer pipewire;
  FluidSynthOptions options;
  options.audioDrivers = {"pipewire"};
  options.sampleRate = PipeWireServer::kRate;
  FluidSynthService synth(options);
  const auto hasNode = [] { return waitForNode("node.name", "tastrel-synthesizer", 0ms).has_value(); };
  ASSERT_TRUE(synth.open(0).ok);
  ASSERT_TRUE(waitUntil(hasNode, 10s));

  for (int restart = 1; restart <= 2; ++restart) {
    SCOPED_TRACE("restart " + std::to_string(restart));
    ASSERT_TRUE(synth.send({0x90, 67, 100}, std::nullopt).ok);
    ASSERT_NO_THROW(pipewire.restart());
    EXPECT_TRUE(waitUntil(hasNode, 10s)) << "the stream did not come back";
    const std::unique_ptr<JackAudioMeter> meter = sinkMeter();
    ASSERT_TRUE(meter);
    meter->arm(kThreshold);
    EXPECT_TRUE(waitFor([&] { return meter->firstLoudTime() != 0; }, 5s)) << "the held note is silent";
    EXPECT_TRUE(synth.send({0x80, 67, 0}, std::nullopt).ok) << "the stream is back: nothing to say";
    EXPECT_TRUE(waitForSilence(*meter, kThreshold)) << "the note did not end";
    meter->arm(kThreshold);
    EXPECT_TRUE(synth.send({0x90, 60, 100}, std::nullopt).ok);
    EXPECT_TRUE(waitFor([&] { return meter->firstLoudTime() != 0; }, 5s)) << "a new note is silent";
    EXPECT_TRUE(synth.send({0x80, 60, 0}, std::nullopt).ok);
    EXPECT_TRUE(waitForSilence(*meter, kThreshold));
  }
  EXPECT_EQ(synth.audioDriver(), "pipewire");
}

}  // namespace
}  // namespace tastrel::test
