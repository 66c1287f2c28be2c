#include "engine/fluidsynth/FluidSynthService.h"

#include <fluidsynth.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>

#include "engine/MidiBytes.h"

#ifdef TASTREL_SYNTH_PIPEWIRE
#include "engine/fluidsynth/PipeWireOutput.h"
#endif

#ifdef TASTREL_SYNTH_LINUX_AUDIO
#include <alsa/asoundlib.h>
#include <jack/jack.h>
#endif

namespace tastrel {

namespace {

using namespace midi;

constexpr std::uint8_t kDataMask = 0x7F;
constexpr int kDataBits = 7;

constexpr std::uint8_t kSystemReset = 0xFF;

// All channels, for FluidSynth's per-channel calls.
constexpr int kEveryChannel = -1;

// 128 frames twice over is under 6 ms at 44.1 kHz: the note follows the key well within 10 ms.
constexpr int kPeriodSize = 128;
constexpr int kPeriods = 2;
// FluidSynth's default gain of 0.2 is faint next to other instruments; 0.4 leaves room for chords.
constexpr double kGain = 0.4;
constexpr const char* kJackClientName = "Tastrel synthesizer";

#ifdef TASTREL_SYNTH_LINUX_AUDIO
constexpr const char* kNoSoundFontText =
    "The built-in synthesizer found no General MIDI SoundFont (on Debian, install timgm6mb-soundfont)";
#else
constexpr const char* kNoSoundFontText = "The built-in synthesizer found no General MIDI SoundFont";
#endif
constexpr const char* kNotOpenText = "The built-in synthesizer is not open";
constexpr const char* kInvalidDeviceText = "Invalid device ID";
#ifdef TASTREL_SYNTH_PIPEWIRE
constexpr const char* kPipeWireGoneText =
    "The built-in synthesizer has lost its PipeWire server: it sounds again as soon as PipeWire is back";
#endif

// FluidSynth, JACK and ALSA write their messages to stderr unless told otherwise; the program shows its
// own texts instead. The handlers are process-wide, so they are set once.
void quietFluid(int, const char*, void*) {}
#ifdef TASTREL_SYNTH_LINUX_AUDIO
void quietJack(const char*) {}
void quietAlsa(const char*, int, const char*, int, const char*, ...) {}
#endif

#ifdef TASTREL_SYNTH_LINUX_AUDIO
// A latency of 128 frames at 48 kHz where the sound server lets a client choose. These settings reach only
// this process's own clients, for as long as it runs; a value the user set in the environment is kept.
constexpr const char* kSmallLatency = "128/48000";
constexpr std::array<const char*, 2> kPulseLatencyProperties = {"pulse.min.req", "pulse.min.quantum"};

void askForSmallLatency() {
  // PipeWire's JACK library and its own streams take a node latency from here; a JACK server of jackd's
  // does not read it.
  setenv("PIPEWIRE_LATENCY", kSmallLatency, 0);
  // PipeWire's PulseAudio service raises a stream's buffer to its minimums (16 ms and more by default);
  // these properties of the stream lower them for this stream alone. Both are needed.
  const char* given = std::getenv("PULSE_PROP");
  std::string properties = given != nullptr ? given : "";
  for (const char* key : kPulseLatencyProperties) {
    if (properties.find(key) != std::string::npos) continue;
    if (!properties.empty()) properties += ' ';
    properties += std::string(key) + "=" + kSmallLatency;
  }
  setenv("PULSE_PROP", properties.c_str(), 1);
}
#endif

void silenceLibraries() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (int level = FLUID_PANIC; level < LAST_LOG_LEVEL; ++level) {
      fluid_set_log_function(level, quietFluid, nullptr);
    }
#ifdef TASTREL_SYNTH_LINUX_AUDIO
    // FluidSynth's JACK driver would start a JACK server when none runs, which takes seconds and is not
    // ours to do; libjack leaves that alone for every client of the process when this is set.
    setenv("JACK_NO_START_SERVER", "1", 0);
    askForSmallLatency();
    jack_set_error_function(quietJack);
    jack_set_info_function(quietJack);
    snd_lib_error_set_handler(quietAlsa);
#endif
  });
}

std::vector<std::string> platformDrivers() {
#ifdef TASTREL_SYNTH_LINUX_AUDIO
  // Fastest first where several are present (bench/README.md): PipeWire through the synthesizer's own
  // stream, then a JACK server, then the PulseAudio service, whose buffering adds 10 ms and more, then ALSA.
  return {"pipewire", "jack", "pulseaudio", "alsa"};
#else
  return {""};  // FluidSynth's default driver for this platform
#endif
}

bool isSoundFont(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error) && fluid_is_soundfont(path.c_str()) != 0;
}

}  // namespace

std::vector<std::string> soundFontCandidates() {
#if defined(_WIN32)
  return {};
#elif defined(__APPLE__)
  return {"/opt/homebrew/share/soundfonts/default.sf2", "/usr/local/share/soundfonts/default.sf2"};
#else
  // Debian's default-GM.sf2 is the alternative the system chose; FluidR3 sounds better than TimGM6mb.
  return {"/usr/share/sounds/sf2/default-GM.sf2",   "/usr/share/sounds/sf2/FluidR3_GM.sf2",
          "/usr/share/sounds/sf2/TimGM6mb.sf2",     "/usr/share/soundfonts/default.sf2",
          "/usr/share/soundfonts/FluidR3_GM.sf2",   "/usr/share/sounds/sf2/FluidR3_GS.sf2",
          "/usr/local/share/soundfonts/default.sf2"};
#endif
}

struct FluidSynthService::Impl {
  FluidSynthOptions options;
  fluid_settings_t* settings = nullptr;
  fluid_synth_t* synth = nullptr;
  fluid_audio_driver_t* driver = nullptr;
#ifdef TASTREL_SYNTH_PIPEWIRE
  std::unique_ptr<PipeWireOutput> pipewire;
  unsigned reportedLosses = 0;  // the losses of the PipeWire server that a send has answered for
#endif
  std::string driverName;
  bool open = false;

  ~Impl() {
    stopAudio();
    if (synth != nullptr) delete_fluid_synth(synth);
    if (settings != nullptr) delete_fluid_settings(settings);
  }

  MidiResult createSynth() {
    std::string font = options.soundFont;
    if (font.empty()) {
      for (const std::string& candidate : soundFontCandidates()) {
        if (isSoundFont(candidate)) {
          font = candidate;
          break;
        }
      }
      if (font.empty()) {
        return MidiResult::refused(kNoSoundFontText);
      }
    } else if (!isSoundFont(font)) {
      return MidiResult::refused("The built-in synthesizer cannot read the SoundFont " + font);
    }

    fluid_settings_t* newSettings = new_fluid_settings();
    if (newSettings == nullptr) return MidiResult::refused("The built-in synthesizer cannot start");
    fluid_settings_setnum(newSettings, "synth.sample-rate", options.sampleRate);
    fluid_settings_setnum(newSettings, "synth.gain", kGain);
    fluid_settings_setint(newSettings, "audio.period-size", kPeriodSize);
    fluid_settings_setint(newSettings, "audio.periods", kPeriods);
    fluid_settings_setstr(newSettings, "audio.jack.id", kJackClientName);
    fluid_settings_setint(newSettings, "audio.jack.autoconnect", 1);

    fluid_synth_t* newSynth = new_fluid_synth(newSettings);
    if (newSynth == nullptr) {
      delete_fluid_settings(newSettings);
      return MidiResult::refused("The built-in synthesizer cannot start");
    }
    if (fluid_synth_sfload(newSynth, font.c_str(), 1) == FLUID_FAILED) {
      delete_fluid_synth(newSynth);
      delete_fluid_settings(newSettings);
      return MidiResult::refused("The built-in synthesizer cannot read the SoundFont " + font);
    }
    settings = newSettings;
    synth = newSynth;
    return MidiResult::success();
  }

  void stopAudio() {
#ifdef TASTREL_SYNTH_PIPEWIRE
    pipewire.reset();
#endif
    if (driver != nullptr) delete_fluid_audio_driver(driver);
    driver = nullptr;
    driverName.clear();
  }

  // The synthesizer's own output where it has one for `name`; whether it started.
  bool startOwnOutput(const std::string& name) {
#ifdef TASTREL_SYNTH_PIPEWIRE
    if (name == "pipewire") {
      double rate = options.sampleRate;
      fluid_settings_getnum(settings, "synth.sample-rate", &rate);
      std::string why;
      pipewire = PipeWireOutput::start(synth, static_cast<int>(rate), why);
      reportedLosses = 0;
      if (pipewire != nullptr) driverName = name;
      return pipewire != nullptr;
    }
#endif
    (void)name;
    return false;
  }

  static bool hasOwnOutput(const std::string& name) {
#ifdef TASTREL_SYNTH_PIPEWIRE
    return name == "pipewire";
#else
    (void)name;
    return false;
#endif
  }

  bool supported(const std::string& name) const {
    if (name.empty() || hasOwnOutput(name)) return true;
    struct Search {
      const std::string* name;
      bool found;
    } search{&name, false};
    fluid_settings_foreach_option(settings, "audio.driver", &search,
                                  [](void* data, const char*, const char* option) {
                                    auto* s = static_cast<Search*>(data);
                                    if (*s->name == option) s->found = true;
                                  });
    return search.found;
  }

  MidiResult startAudio() {
    const std::vector<std::string> drivers =
        options.audioDrivers.empty() ? platformDrivers() : options.audioDrivers;
    std::string tried;
    for (const std::string& name : drivers) {
      if (!supported(name)) continue;
      tried += (tried.empty() ? "" : ", ") + (name.empty() ? std::string("default") : name);
      if (hasOwnOutput(name)) {
        if (startOwnOutput(name)) return MidiResult::success();
        continue;
      }
      if (!name.empty()) fluid_settings_setstr(settings, "audio.driver", name.c_str());
      driver = new_fluid_audio_driver(settings, synth);
      if (driver != nullptr) {
        char* used = nullptr;
        if (fluid_settings_dupstr(settings, "audio.driver", &used) == FLUID_OK && used != nullptr) {
          driverName = used;
          fluid_free(used);
        }
        return MidiResult::success();
      }
    }
    return MidiResult::refused("The built-in synthesizer found no audio output to play through (tried " +
                               (tried.empty() ? std::string("none") : tried) + ")");
  }

  void play(const ShortMessage& m) {
    const int channel = m.status & kChannelMask;
    const int data1 = m.data1 & kDataMask;
    const int data2 = m.data2 & kDataMask;
    // FluidSynth's refusals here (a note-off for a note that does not sound, a note-on on a channel without
    // an instrument) are what any synthesizer silently ignores: they are not failures of the send.
    switch (m.status & kKindMask) {
      case kNoteOff:
        fluid_synth_noteoff(synth, channel, data1);
        break;
      case kNoteOn:
        if (data2 == 0) {
          fluid_synth_noteoff(synth, channel, data1);
        } else {
          fluid_synth_noteon(synth, channel, data1, data2);
        }
        break;
      case kPolyPressure:
        fluid_synth_key_pressure(synth, channel, data1, data2);
        break;
      case kControlChange:
        // Covers modulation, sustain, All Sound Off, Reset All Controllers and every other controller.
        fluid_synth_cc(synth, channel, data1, data2);
        break;
      case kProgramChange:
        fluid_synth_program_change(synth, channel, data1);
        break;
      case kChannelPressure:
        fluid_synth_channel_pressure(synth, channel, data1);
        break;
      case kPitchBend:
        fluid_synth_pitch_bend(synth, channel, data1 | (data2 << kDataBits));
        break;
      case kSystem:
        // Of the system messages only a reset means something to a synthesizer.
        if (m.status == kSystemReset) fluid_synth_system_reset(synth);
        break;
      default:
        break;
    }
  }
};

FluidSynthService::FluidSynthService(FluidSynthOptions options) : m_impl(std::make_unique<Impl>()) {
  silenceLibraries();
  m_impl->options = std::move(options);
}

FluidSynthService::~FluidSynthService() {
  close();
}

std::vector<std::string> FluidSynthService::listDevices() {
  return {kDeviceName};
}

MidiResult FluidSynthService::open(int device) {
  if (device != 0) return MidiResult::refused(kInvalidDeviceText);
  if (m_impl->open) return MidiResult::success();
  if (m_impl->synth == nullptr) {
    MidiResult created = m_impl->createSynth();
    if (!created.ok) return created;
  }
  if (m_impl->options.audioOutput) {
    MidiResult started = m_impl->startAudio();
    if (!started.ok) return started;
  }
  m_impl->open = true;
  return MidiResult::success();
}

void FluidSynthService::close() {
  if (!m_impl->open) return;
  m_impl->open = false;
  // The audio driver goes (it holds the sound device or a JACK client, which another device may want); the
  // synthesizer stays loaded, silenced so that nothing sounds on again at the next open.
  m_impl->stopAudio();
  fluid_synth_all_sounds_off(m_impl->synth, kEveryChannel);
}

MidiResult FluidSynthService::send(const ShortMessage& message, std::optional<MidiClock::time_point>) {
  if (!m_impl->open) return MidiResult::refused(kNotOpenText);
  if ((message.status & kNoteOff) == 0) return MidiResult::refused("Not a MIDI status byte");
  m_impl->play(message);
#ifdef TASTREL_SYNTH_PIPEWIRE
  // The message is played all the same, so that what sounds when the server is back is what the keys hold.
  // The first send after the server went away says so, once; its stream comes back by itself.
  if (const PipeWireOutput* output = m_impl->pipewire.get()) {
    const unsigned losses = output->losses();
    const bool unanswered = losses != m_impl->reportedLosses;
    m_impl->reportedLosses = losses;
    if (unanswered && !output->connected()) return MidiResult::refused(kPipeWireGoneText);
  }
#endif
  return MidiResult::success();
}

bool FluidSynthService::isOpen() const {
  return m_impl->open;
}

std::string FluidSynthService::audioDriver() const {
  return m_impl->driverName;
}

double FluidSynthService::sampleRate() const {
  return m_impl->options.sampleRate;
}

MidiResult FluidSynthService::render(std::span<float> left, std::span<float> right) {
  if (m_impl->options.audioOutput)
    return MidiResult::refused("The built-in synthesizer sounds through its audio output");
  if (m_impl->synth == nullptr) return MidiResult::refused(kNotOpenText);
  if (left.size() != right.size()) return MidiResult::refused("Both channels must have the same length");
  std::size_t done = 0;
  while (done < left.size()) {
    // fluid_synth_write_float takes an int count; render in pieces so any span length works.
    const int frames = static_cast<int>(std::min<std::size_t>(left.size() - done, 1 << 16));
    if (fluid_synth_write_float(m_impl->synth, frames, left.data() + done, 0, 1, right.data() + done, 0, 1) !=
        FLUID_OK) {
      return MidiResult::refused("The built-in synthesizer could not render");
    }
    done += static_cast<std::size_t>(frames);
  }
  return MidiResult::success();
}

std::unique_ptr<MidiService> makeBuiltInSynth() {
  FluidSynthOptions options;
  // The rate PipeWire and JACK servers usually run at: no resampler between the synthesizer and the graph.
  options.sampleRate = 48000.0;
  // A comma-separated list of audio drivers to try instead of the usual order, for a user whose fastest
  // output is not the first one found (and for the benchmarks). Names FluidSynth does not know are skipped.
  if (const char* chosen = std::getenv("TASTREL_SYNTH_AUDIO"); chosen != nullptr && *chosen != '\0') {
    std::string list = chosen;
    for (std::size_t start = 0; start <= list.size();) {
      const std::size_t end = std::min(list.find(',', start), list.size());
      if (end > start) options.audioDrivers.push_back(list.substr(start, end - start));
      start = end + 1;
    }
  }
  return std::make_unique<FluidSynthService>(std::move(options));
}

}  // namespace tastrel
