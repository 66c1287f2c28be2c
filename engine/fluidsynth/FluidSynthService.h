#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/MidiService.h"

namespace tastrel {

struct FluidSynthOptions {
  // The SoundFont to play; empty means the first General MIDI SoundFont found in the usual places.
  std::string soundFont;
  // Without audio output the synthesizer sounds only into render(): for tests and tools.
  bool audioOutput = true;
  // FluidSynth audio drivers to try, in order; empty means this platform's usual order.
  std::vector<std::string> audioDrivers;
  // Sample rate of the synthesizer in Hz; an audio driver may change it to what its server runs at.
  double sampleRate = 44100.0;
};

// The one device "Built-in synthesizer": FluidSynth with a General MIDI SoundFont, sounding through
// FluidSynth's own audio driver. The SoundFont is loaded at the first open and the synthesizer stays alive
// until the service is destroyed; a close stops only the audio output and silences what sounds, so
// switching devices back and forth stays quick and programs and controllers keep their values.
class FluidSynthService final : public MidiService {
 public:
  static constexpr const char* kDeviceName = "Built-in synthesizer";

  explicit FluidSynthService(FluidSynthOptions options = {});
  ~FluidSynthService() override;
  FluidSynthService(const FluidSynthService&) = delete;
  FluidSynthService& operator=(const FluidSynthService&) = delete;

  std::vector<std::string> listDevices() override;
  MidiResult open(int device) override;
  void close() override;
  // Plays the message at once; `due` is not used. While the audio output's server is gone (PipeWire, which
  // comes back by itself), messages are still played, and the first send after the loss is refused to say so.
  MidiResult send(const ShortMessage& message, std::optional<MidiClock::time_point> due) override;

  bool isOpen() const;
  // The audio driver that sounds while open ("pulseaudio", "alsa", "jack", ...); empty otherwise.
  std::string audioDriver() const;
  double sampleRate() const;

  // Renders the next left.size() stereo frames into `left` and `right` (same size). Only for a service
  // without audio output, which has been opened once; refused otherwise.
  MidiResult render(std::span<float> left, std::span<float> right);

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

// The usual places of a General MIDI SoundFont on this platform, most wanted first.
std::vector<std::string> soundFontCandidates();

// The built-in synthesizer as the program uses it: found SoundFont, audio output on.
std::unique_ptr<MidiService> makeBuiltInSynth();

}  // namespace tastrel
