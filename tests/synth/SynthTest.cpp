/*
 * Tests the built-in synthesizer by the sound it produces. The offline cases open it without audio
 * output, send MIDI messages and render samples on demand, so time passes for the synthesizer only
 * as a test renders; level, pitch and timbre are then measured on those samples. The device cases
 * check listing, opening and the exact texts of refusals. Where JACK is available, further cases
 * play in real time to a JACK server and listen through a meter client; they change environment
 * variables, which stay set for the rest of the process.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/Tastrel.h"
#include "engine/fluidsynth/FluidSynthService.h"
#include "engine/system/SystemMidiService.h"
#include "keys/VirtualKeys.h"
#include "tests/synth/ToneAnalysis.h"

#if TASTREL_HAVE_JACK
#include "tests/support/jack/JackServer.h"
#include "tests/synth/JackAudio.h"
#endif

namespace tastrel {
namespace {

using test::dominantFrequency;
using test::harmonicProfile;
using test::peakLevel;
using test::profileDistance;

// The status bytes leave the low four bits at zero, which is channel 0; a channel is added with a
// bitwise or, so kNoteOn | 3 is a note-on for channel 3.
constexpr std::uint8_t kNoteOn = 0x90;
constexpr std::uint8_t kNoteOff = 0x80;
constexpr std::uint8_t kControlChange = 0xB0;
constexpr std::uint8_t kProgramChange = 0xC0;
constexpr std::uint8_t kPitchBend = 0xE0;
constexpr std::uint8_t kModulation = 1;
constexpr std::uint8_t kSustain = 64;
constexpr std::uint8_t kAllSoundOff = 120;
constexpr std::uint8_t kResetAllControllers = 121;
constexpr std::uint8_t kMiddleC = 60;
constexpr std::uint8_t kVelocity = 100;
constexpr std::uint8_t kPiano = 0;
// General MIDI's ocarina is close to a sine: its fundamental is by far its strongest partial, so the
// strongest frequency of the sound is its pitch. A piano's second harmonic is as strong as its first.
constexpr std::uint8_t kOcarina = 79;
constexpr std::uint8_t kTrumpet = 56;
// Channels count from 0 here, so this is General MIDI's percussion channel 10.
constexpr std::uint8_t kDrumChannel = 9;

constexpr double kMiddleCHz = 261.626;
// The next semitone above middle C is about 15.6 Hz away, so 3 Hz is a fifth of a semitone and
// cannot hide a wrong note.
constexpr double kPitchToleranceHz = 3.0;
// -80 dBFS counts as silence; the synthesizer's release and reverb tail end well inside ten rendered seconds.
constexpr float kSilence = 1e-4f;
// This is -40 dBFS, a hundred times kSilence. A level between the two passes neither as sound nor
// as silence.
constexpr float kAudible = 1e-2f;
constexpr double kSilenceWithinSeconds = 10.0;

FluidSynthOptions offline() {
  FluidSynthOptions options;
  options.audioOutput = false;
  return options;
}

// Each semitone multiplies the frequency by the twelfth root of two: 12 above 261.626 Hz is
// 523.252 Hz, and negative values go down.
double semitonesAbove(double hz, double semitones) {
  return hz * std::pow(2.0, semitones / 12.0);
}

// An opened synthesizer without audio output, rendered on demand; samples are the mean of both channels.
class OfflineSynth : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_synth.open(0).ok); }

  void send(std::uint8_t status, std::uint8_t data1, std::uint8_t data2 = 0) {
    // A failed ASSERT leaves only this helper, so the test that called it is marked as failed but
    // runs on.
    MidiResult result = m_synth.send({status, data1, data2}, std::nullopt);
    ASSERT_TRUE(result.ok) << result.text;
  }

  std::vector<float> render(double seconds) { return renderFrom(m_synth, seconds); }

  // Each call goes on where the last one stopped. Tests use that as their clock and render
  // stretches they throw away to get past an attack or a release. It is static so that tests with
  // a synthesizer of their own can use it.
  static std::vector<float> renderFrom(FluidSynthService& synth, double seconds) {
    const auto frames = static_cast<std::size_t>(seconds * synth.sampleRate());
    std::vector<float> left(frames), right(frames);
    EXPECT_TRUE(synth.render(left, right).ok);
    // The mean is written over the left channel; a sound present in one channel only comes out at
    // half its level.
    for (std::size_t i = 0; i < frames; ++i) left[i] = 0.5f * (left[i] + right[i]);
    return left;
  }

  // Rendered seconds until a 10 ms block is silent, or a negative number when that does not happen within
  // kSilenceWithinSeconds.
  double secondsToSilence() { return secondsToSilenceOf(m_synth); }

  // Gives the start of the first silent block, so a synthesizer that is already silent yields 0.0.
  // Callers expect at least 0.0 where sound must end and a negative number where it must go on.
  // The sound rendered on the way is used up.
  static double secondsToSilenceOf(FluidSynthService& synth) {
    const double block = 0.01;
    for (double t = 0.0; t < kSilenceWithinSeconds; t += block) {
      if (peakLevel(renderFrom(synth, block)) < kSilence) return t;
    }
    return -1.0;
  }

  // Uses the rate of m_synth; sound from another service is analysed with that service's own rate,
  // as the vibrato test does.
  double pitch(const std::vector<float>& sound) {
    return dominantFrequency(sound, m_synth.sampleRate(), 100.0, 1000.0, 0.25);
  }

  // GoogleTest builds a new fixture for each test, so programs, bends and held notes do not carry
  // over from one test to another.
  FluidSynthService m_synth{offline()};
};

TEST_F(OfflineSynth, MiddleCSoundsAtItsPitch) {
  send(kProgramChange, kOcarina);
  render(0.1);
  EXPECT_LT(peakLevel(render(0.2)), kSilence);  // nothing sounds before the note
  send(kNoteOn, kMiddleC, kVelocity);
  const std::vector<float> sound = render(0.5);
  // The level is checked before the pitch, because the strongest frequency of near silence would
  // say nothing about the note.
  EXPECT_GT(peakLevel(sound), kAudible);
  EXPECT_NEAR(pitch(sound), kMiddleCHz, kPitchToleranceHz);
}

TEST_F(OfflineSynth, PitchBendMovesThePitchBySemitones) {
  // data1 carries the low seven bits, data2 the high seven; the default bend range is two semitones.
  struct Case {
    std::uint8_t low, high;
    double semitones;
  };
  // The expected shift is 2 * (bend - 8192) / 8192 semitones. High 0x60 and low 0x00 make 0x60 *
  // 128 = 12288, which gives 2 * 4096 / 8192 = 1. The largest value is 16383, so full up stops
  // just short of two semitones while full down reaches them.
  const Case cases[] = {
      {0x7F, 0x7F, 2.0 * 8191.0 / 8192.0},  // 16383: full up
      {0x00, 0x40, 0.0},                    // 8192: centre
      {0x00, 0x60, 1.0},                    // 12288: half up
      {0x00, 0x00, -2.0},                   // 0: full down
  };
  send(kProgramChange, kOcarina);
  for (const Case& c : cases) {
    send(kPitchBend, c.low, c.high);
    send(kNoteOn, kMiddleC, kVelocity);
    const double expected = semitonesAbove(kMiddleCHz, c.semitones);
    EXPECT_NEAR(pitch(render(0.5)), expected, kPitchToleranceHz) << "bend " << ((c.high << 7) | c.low);
    send(kNoteOff, kMiddleC);
    // The old note has to be gone before the next case: the bend acts on the whole channel, so its
    // tail would move along with the new note and blur the measurement.
    EXPECT_GE(secondsToSilence(), 0.0);
  }
}

TEST_F(OfflineSynth, ResetAllControllersCentresTheBend) {
  send(kProgramChange, kOcarina);
  send(kPitchBend, 0x7F, 0x7F);
  // If this message did nothing, the note would sound almost two semitones up, near 293.7 Hz, far
  // outside the tolerance.
  send(kControlChange, kResetAllControllers, 0);
  send(kNoteOn, kMiddleC, kVelocity);
  EXPECT_NEAR(pitch(render(0.5)), kMiddleCHz, kPitchToleranceHz);
}

TEST_F(OfflineSynth, EveryWayOfEndingANoteReachesSilence) {
  struct Case {
    const char* name;
    ShortMessage end;
  };
  const Case cases[] = {
      {"note-off", {kNoteOff, kMiddleC, 0}},
      {"note-off with a release velocity", {kNoteOff, kMiddleC, 64}},
      {"note-on with velocity 0", {kNoteOn, kMiddleC, 0}},
      {"All Sound Off", {kControlChange, kAllSoundOff, 0}},
  };
  // The ocarina sounds for as long as its key is held, so with it silence within the limit has to
  // come from the ending message; the piano covers a sound that fades by itself.
  for (std::uint8_t program : {kPiano, kOcarina}) {
    send(kProgramChange, program);
    for (const Case& c : cases) {
      send(kNoteOn, kMiddleC, kVelocity);
      // Shows that the note was sounding, so the silence measured afterwards cannot come from a
      // note that never began.
      EXPECT_GT(peakLevel(render(0.5)), kAudible) << c.name;
      ASSERT_TRUE(m_synth.send(c.end, std::nullopt).ok);
      EXPECT_GE(secondsToSilence(), 0.0) << c.name << ", program " << int(program);
    }
  }
}

TEST_F(OfflineSynth, SustainPedalHoldsReleasedNotesUntilLifted) {
  send(kProgramChange, kOcarina);
  send(kControlChange, kSustain, 64);  // the engine's pedal-down value
  send(kNoteOn, kMiddleC, kVelocity);
  render(0.3);
  send(kNoteOff, kMiddleC);
  // Two seconds let an ordinary release die away, so what is still heard afterwards is held by the
  // pedal.
  render(2.0);
  EXPECT_GT(peakLevel(render(0.1)), kAudible);
  send(kControlChange, kSustain, 0);
  EXPECT_GE(secondsToSilence(), 0.0);
}

TEST_F(OfflineSynth, MessagesTakeEffectInCallOrder) {
  // The ocarina sounds for as long as its key is held, so a swapped pair leaves a note sounding.
  struct Case {
    const char* name;
    std::vector<ShortMessage> messages;
    bool sounding;
  };
  // The last two cases send the same three messages in different orders. The pedal holds a note
  // that is released while it is down, but does not bring back one released before.
  const Case cases[] = {
      {"on then off", {{kNoteOn, kMiddleC, kVelocity}, {kNoteOff, kMiddleC, 0}}, false},
      {"off then on", {{kNoteOff, kMiddleC, 0}, {kNoteOn, kMiddleC, kVelocity}}, true},
      {"on, pedal down, off",
       {{kNoteOn, 64, kVelocity}, {kControlChange, kSustain, 64}, {kNoteOff, 64, 0}},
       true},
      {"on, off, pedal down",
       {{kNoteOn, 64, kVelocity}, {kNoteOff, 64, 0}, {kControlChange, kSustain, 64}},
       false},
  };
  for (const Case& c : cases) {
    // A new synthesizer for each case, because some of them end with a note sounding or the pedal
    // down.
    FluidSynthService synth(offline());
    ASSERT_TRUE(synth.open(0).ok);
    ASSERT_TRUE(synth.send({kProgramChange, kOcarina, 0}, std::nullopt).ok);
    for (const ShortMessage& m : c.messages) ASSERT_TRUE(synth.send(m, std::nullopt).ok);
    // Three seconds outlast the release of a note that has ended, so the block after them holds
    // sound only if a note is still held.
    renderFrom(synth, 3.0);
    EXPECT_EQ(peakLevel(renderFrom(synth, 0.1)) > kAudible, c.sounding) << c.name;
  }
}

TEST_F(OfflineSynth, AllSoundOffSilencesItsChannelOnly) {
  // One held note on every melodic channel; All Sound Off on all channels but the last leaves one sounding.
  std::vector<std::uint8_t> channels;
  for (std::uint8_t ch = 0; ch < 16; ++ch) {
    // On the percussion channel a note number selects a drum rather than a pitch, so the pitch
    // check below could not apply to it.
    if (ch != kDrumChannel) channels.push_back(ch);
  }
  for (std::uint8_t ch : channels) {
    send(kProgramChange | ch, kOcarina);
    // Each channel gets a pitch of its own, from 60 on channel 0 to 75 on channel 15, so the pitch
    // that remains tells which channel is still sounding.
    send(kNoteOn | ch, std::uint8_t(kMiddleC + ch), kVelocity);
  }
  render(0.3);
  // The bound i + 1 stops before the last entry, so 14 of the 15 channels are silenced.
  for (std::size_t i = 0; i + 1 < channels.size(); ++i) send(kControlChange | channels[i], kAllSoundOff, 0);
  // Negative means that sound was still there after the full ten rendered seconds.
  EXPECT_LT(secondsToSilence(), 0.0);
  const std::uint8_t last = channels.back();
  // The last channel is 15, so the expected pitch is 15 semitones above middle C, about 622.3 Hz.
  EXPECT_NEAR(pitch(render(0.5)), semitonesAbove(kMiddleCHz, last), kPitchToleranceHz);
  send(kControlChange | last, kAllSoundOff, 0);
  EXPECT_GE(secondsToSilence(), 0.0);
}

TEST_F(OfflineSynth, ManyNotesAtOnceAllStartAndAllStop) {
  send(kProgramChange, kOcarina);
  // Sixty notes, 36 to 95, are held together on one channel.
  for (std::uint8_t note = 36; note < 96; ++note) send(kNoteOn, note, kVelocity);
  render(0.3);
  // Every note but the highest is released; if any release were lost, more than one pitch would remain.
  for (std::uint8_t note = 36; note < 95; ++note) send(kNoteOff, note);
  render(3.0);
  const std::vector<float> rest = render(0.5);
  // Note 95 lies near 1975.5 Hz, beyond the 1000 Hz at which pitch() stops, so the analysis is
  // called directly with a higher bound. The tolerance of 12 Hz is still small beside the 111 Hz
  // down to note 94.
  EXPECT_NEAR(dominantFrequency(rest, m_synth.sampleRate(), 100.0, 8000.0, 1.0),
              semitonesAbove(kMiddleCHz, 95 - 60), 4.0 * kPitchToleranceHz);
  // A quieter leftover would not show as the strongest frequency, so the nearest released note is
  // also measured by itself and must stay under a hundredth of the held one.
  EXPECT_LT(test::magnitudeAt(rest, semitonesAbove(kMiddleCHz, 94 - 60), m_synth.sampleRate()),
            0.01 * test::magnitudeAt(rest, semitonesAbove(kMiddleCHz, 95 - 60), m_synth.sampleRate()));
  send(kNoteOff, 95);
  EXPECT_GE(secondsToSilence(), 0.0);
}

TEST_F(OfflineSynth, ProgramChangeChangesTheTimbreOfItsChannel) {
  // Each profile comes from a new synthesizer. The program goes to the given channel while the
  // note is always played on channel 0, which lets the last check send a program to a channel that
  // is not heard.
  auto profileOf = [&](std::uint8_t channel, std::uint8_t program) {
    FluidSynthService synth(offline());
    EXPECT_TRUE(synth.open(0).ok);
    EXPECT_TRUE(synth.send({std::uint8_t(kProgramChange | channel), program, 0}, std::nullopt).ok);
    EXPECT_TRUE(synth.send({kNoteOn, kMiddleC, kVelocity}, std::nullopt).ok);  // always on channel 0
    // The attack is rendered and dropped, so the profile describes the steady part of the sound.
    renderFrom(synth, 0.1);
    return harmonicProfile(renderFrom(synth, 0.5), synth.sampleRate(), kMiddleCHz);
  };
  const std::vector<double> piano = profileOf(0, kPiano);
  // Two equal runs must differ by less than 0.05; the limit of 0.3 for different instruments is
  // then well clear of the measure's own scatter.
  EXPECT_LT(profileDistance(piano, profileOf(0, kPiano)), 0.05);  // the measure is stable
  EXPECT_GT(profileDistance(piano, profileOf(0, kOcarina)), 0.3);
  EXPECT_GT(profileDistance(piano, profileOf(0, kTrumpet)), 0.3);
  EXPECT_GT(profileDistance(profileOf(0, kOcarina), profileOf(0, kTrumpet)), 0.3);
  // A program change on channel 2 leaves channel 1 alone.
  EXPECT_LT(profileDistance(piano, profileOf(1, kOcarina)), 0.05);
}

TEST_F(OfflineSynth, ModulationAddsVibrato) {
  // The spread of the pitch over successive 50 ms windows: steady without modulation, wobbling with it.
  auto pitchSpread = [&](std::uint8_t modulation) {
    FluidSynthService synth(offline());
    EXPECT_TRUE(synth.open(0).ok);
    EXPECT_TRUE(synth.send({kProgramChange, kOcarina, 0}, std::nullopt).ok);
    EXPECT_TRUE(synth.send({kControlChange, kModulation, modulation}, std::nullopt).ok);
    EXPECT_TRUE(synth.send({kNoteOn, kMiddleC, kVelocity}, std::nullopt).ok);
    renderFrom(synth, 0.3);
    // The starting values lie outside the range searched, so the first window replaces both.
    double low = 1e9, high = 0.0;
    // Twenty windows of 50 ms follow the pitch through one second of sound.
    for (int w = 0; w < 20; ++w) {
      const double f = dominantFrequency(renderFrom(synth, 0.05), synth.sampleRate(), 200.0, 330.0, 0.5);
      low = std::min(low, f);
      high = std::max(high, f);
    }
    return high - low;
  };
  const double steady = pitchSpread(0);
  const double wobbling = pitchSpread(127);
  // The bound is relative to the spread measured without modulation, so scatter in the pitch
  // estimate does not count as vibrato.
  EXPECT_GT(wobbling, steady + 2.0) << "spread without " << steady << " Hz, with " << wobbling << " Hz";
}

TEST_F(OfflineSynth, CloseSilencesAndReopenKeepsTheProgram) {
  send(kProgramChange, kOcarina);
  send(kNoteOn, kMiddleC, kVelocity);
  render(0.3);
  m_synth.close();
  EXPECT_FALSE(m_synth.isOpen());
  // The note-off is refused while closed and never reaches the synthesizer, so the silence after
  // reopening is the work of the close itself.
  EXPECT_FALSE(m_synth.send({kNoteOff, kMiddleC, 0}, std::nullopt).ok);
  ASSERT_TRUE(m_synth.open(0).ok);
  EXPECT_GE(secondsToSilence(), 0.0);  // the held note did not come back
  // No program change is sent after reopening, so the instrument that sounds now is the one chosen
  // before the close.
  send(kNoteOn, kMiddleC, kVelocity);
  render(0.1);
  const std::vector<float> sound = render(0.5);
  EXPECT_NEAR(pitch(sound), kMiddleCHz, kPitchToleranceHz);  // still the near-sine ocarina
}

TEST(SynthDevice, ListsOneDeviceAndRefusesWhileClosed) {
  FluidSynthService synth(offline());
  EXPECT_EQ(synth.listDevices(), std::vector<std::string>{"Built-in synthesizer"});
  EXPECT_FALSE(synth.hasDefaultDevice());

  // An audio output is not what is lacking here: sending and rendering are refused because open
  // has not been called.
  const MidiResult early = synth.send({kNoteOn, kMiddleC, kVelocity}, std::nullopt);
  EXPECT_FALSE(early.ok);
  EXPECT_EQ(early.text, "The built-in synthesizer is not open");
  std::vector<float> left(64), right(64);
  EXPECT_FALSE(synth.render(left, right).ok);

  // Only index 0 exists, so numbers on both sides of it are tried; a refused open must leave the
  // device closed.
  for (int device : {-1, 1, 2}) {
    const MidiResult result = synth.open(device);
    EXPECT_FALSE(result.ok) << device;
    EXPECT_EQ(result.text, "Invalid device ID");
    EXPECT_FALSE(synth.isOpen());
  }
  ASSERT_TRUE(synth.open(0).ok);
  EXPECT_TRUE(synth.open(0).ok);                            // already open
  // Status bytes have their top bit set; 0x40 does not, so the message is refused although the
  // device is open.
  EXPECT_FALSE(synth.send({0x40, 1, 2}, std::nullopt).ok);  // a data byte is no status
  synth.close();
  synth.close();  // harmless twice
  EXPECT_FALSE(synth.send({kNoteOn, kMiddleC, kVelocity}, std::nullopt).ok);
}

TEST(SynthDevice, UnreadableSoundFontLeavesTheDeviceListedAndClosed) {
  const std::string notAFont =
      ::testing::TempDir() + "tastrel-not-a-soundfont-" + std::to_string(getpid()) + ".sf2";
  // The temporary stream is destroyed at the end of this statement, which writes out and closes
  // the file before the synthesizer tries to read it.
  std::ofstream(notAFont) << "RIFF but not really a SoundFont";
  // Two ways to fail: a path with no file, and a file that starts like a SoundFont but holds none.
  // Both must give the same text, ending in the path.
  for (const std::string& path : {std::string("/nonexistent/tastrel/none.sf2"), notAFont}) {
    FluidSynthOptions options = offline();
    options.soundFont = path;
    FluidSynthService synth(options);
    EXPECT_EQ(synth.listDevices().size(), 1u);
    const MidiResult result = synth.open(0);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.text, "The built-in synthesizer cannot read the SoundFont " + path);
    EXPECT_FALSE(synth.isOpen());
    EXPECT_FALSE(synth.send({kNoteOn, kMiddleC, kVelocity}, std::nullopt).ok);
  }
  // The loop uses EXPECT rather than ASSERT, so a failed check does not skip this removal.
  std::remove(notAFont.c_str());
}

TEST(SynthDevice, FindsTheInstalledGeneralMidiSoundFont) {
  bool found = false;
  // Looks for a candidate file apart from the synthesizer, so a machine without the SoundFont
  // fails here with its own message rather than at open.
  for (const std::string& path : soundFontCandidates()) found = found || std::ifstream(path).good();
  ASSERT_TRUE(found) << "the build machine has timgm6mb-soundfont installed";
  FluidSynthService synth(offline());
  EXPECT_TRUE(synth.open(0).ok);
}

#if TASTREL_HAVE_JACK

TEST(SynthDevice, IsTheSystemsFirstDeviceOnLinux) {
  // Linux has no synthesizer of its own: a fresh start, on device 0, sounds through the built-in one.
  test::hideDesktopAudioServers();
  // Names a server that is not running, so listing the devices cannot depend on a JACK server the
  // machine may have.
  setenv("JACK_DEFAULT_SERVER", test::JackServer::uniqueName("no-server").c_str(), 1);
  const std::vector<std::string> devices = makeSystemMidiService()->listDevices();
  ASSERT_FALSE(devices.empty());
  EXPECT_EQ(devices.front(), "Built-in synthesizer");
  // The system's list may hold other devices too, but the built-in synthesizer must not appear in
  // it twice.
  EXPECT_EQ(std::count(devices.begin(), devices.end(), "Built-in synthesizer"), 1);
}

// Captures what this process writes to stderr while `action` runs.
std::string stderrDuring(const std::function<void()>& action) {
  // Text still buffered from before would otherwise end up in the capture file.
  std::fflush(stderr);
  const std::string path = ::testing::TempDir() + "tastrel-stderr-" + std::to_string(getpid());
  FILE* capture = std::fopen(path.c_str(), "w+");
  const int saved = dup(STDERR_FILENO);
  // The descriptor itself is redirected, so output that libraries write straight to stderr is
  // caught as well as this program's own. The action has to return normally for the original to be
  // put back.
  dup2(fileno(capture), STDERR_FILENO);
  action();
  // Flushed while the descriptor still points at the file; any later and the action's last output
  // would go to the real stderr.
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  ::close(saved);
  std::fclose(capture);
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(path.c_str());
  return text;
}

TEST(SynthAudio, WithoutAnyAudioOutputOpenFailsQuietlyAndSendsAreRefused) {
  test::hideDesktopAudioServers();
  setenv("JACK_DEFAULT_SERVER", test::JackServer::uniqueName("no-server").c_str(), 1);
  FluidSynthService synth;
  MidiResult result;
  const std::string printed = stderrDuring([&] { result = synth.open(0); });
  EXPECT_FALSE(result.ok);
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix;
  // the list of drivers tried follows it and may vary.
  EXPECT_EQ(result.text.rfind("The built-in synthesizer found no audio output to play through (tried ", 0),
            0u)
      << result.text;
  EXPECT_NE(result.text.find("jack"), std::string::npos) << result.text;
  EXPECT_EQ(printed, "");
  EXPECT_FALSE(synth.isOpen());
  EXPECT_EQ(synth.audioDriver(), "");
  const MidiResult sent = synth.send({kNoteOn, kMiddleC, kVelocity}, std::nullopt);
  EXPECT_FALSE(sent.ok);
  EXPECT_EQ(sent.text, "The built-in synthesizer is not open");
  // A failed open must not leave anything behind that would make the next attempt succeed.
  EXPECT_FALSE(synth.open(0).ok);  // and again, with the SoundFont already loaded
  // The meter opens without starting a server, so it can only be ok if one is already running.
  EXPECT_FALSE(test::JackAudioMeter("tastrel-test-meter").ok()) << "a JACK server was started";
}

class JackSynth : public ::testing::Test {
 protected:
  void SetUp() override { test::hideDesktopAudioServers(); }

  // Waits, within a generous while, until `condition` holds.
  static bool eventually(const std::function<bool()>& condition) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > giveUp) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  // As a member it is constructed before SetUp and destroyed after the test's local objects, so
  // the synthesizer and the meter are gone before the server object is.
  test::JackServer m_server;
};

TEST_F(JackSynth, NoteSoundsAtTheJackOutput) {
  FluidSynthService synth;
  ASSERT_TRUE(synth.open(0).ok) << synth.open(0).text;
  EXPECT_EQ(synth.audioDriver(), "jack");

  test::JackAudioMeter meter("tastrel-test-meter");
  ASSERT_TRUE(meter.ok());
  ASSERT_EQ(meter.connectFrom("Tastrel synthesizer"), 2);
  const std::uint64_t start = meter.cycles();
  // The peak starts at zero, so the silence check would mean nothing until some cycles have run
  // with the ports connected.
  ASSERT_TRUE(eventually([&] { return meter.cycles() > start + 10; }));
  EXPECT_LT(meter.peak(), kSilence);  // silent before the note

  ASSERT_TRUE(synth.send({kNoteOn, kMiddleC, kVelocity}, std::nullopt).ok);
  EXPECT_TRUE(eventually([&] { return meter.peak() > kAudible; })) << "loudest " << meter.peak();

  // Closing takes the audio client away; opening again brings it back, sounding.
  synth.close();
  EXPECT_FALSE(meter.hasOutputs("Tastrel synthesizer"));
  EXPECT_FALSE(synth.send({kNoteOff, kMiddleC, 0}, std::nullopt).ok);
  ASSERT_TRUE(synth.open(0).ok);
  // The connections went with the old client's ports, so they have to be made again after
  // reopening.
  ASSERT_EQ(meter.connectFrom("Tastrel synthesizer"), 2);
  // The first note left a loud peak behind, with which the check below would pass at once.
  meter.resetPeak();
  ASSERT_TRUE(synth.send({kNoteOn, 67, kVelocity}, std::nullopt).ok);
  EXPECT_TRUE(eventually([&] { return meter.peak() > kAudible; })) << "loudest " << meter.peak();
}

// The program's own path from a key to sound: the system's device list, whose device 0 on Linux is the
// built-in synthesizer, and the engine's key press.
TEST_F(JackSynth, AKeyPressOnTheFirstDeviceSoundsAndItsReleaseFallsSilent) {
  TTastrel engine(makeSystemMidiService());
  ASSERT_GE(engine.GetDeviceCount(), 1);
  engine.SetDevice(0);
  ASSERT_EQ(engine.GetDeviceName(), "Built-in synthesizer");
  engine.SetVelocity(100);
  engine.OpenPort();

  test::JackAudioMeter meter("tastrel-test-meter");
  ASSERT_TRUE(meter.ok());
  ASSERT_TRUE(eventually([&] { return meter.hasOutputs("Tastrel synthesizer"); }));
  ASSERT_EQ(meter.connectFrom("Tastrel synthesizer"), 2);
  // Also clears the meter's peak, so what is heard after the key press does not stem from an
  // earlier sound.
  ASSERT_TRUE(test::waitForSilence(meter, kSilence));
  // An instrument that sounds for as long as its note is held: only the note-off brings silence.
  engine.SendShort(kProgramChange, kOcarina, 0);

  std::uint16_t key = vk::Q;
  engine.KeyDown(key, {});
  EXPECT_TRUE(eventually([&] { return meter.peak() > kAudible; })) << "loudest " << meter.peak();
  key = vk::Q;
  engine.KeyUp(key, {});
  // Each attempt starts from a cleared peak, so the loud part of the note does not count against
  // the silence after it.
  EXPECT_TRUE(test::waitForSilence(meter, kSilence)) << "the note went on sounding after its key came up";
}

#endif  // TASTREL_HAVE_JACK

}  // namespace
}  // namespace tastrel
