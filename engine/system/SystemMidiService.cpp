#include "engine/system/SystemMidiService.h"

#include <chrono>
#include <utility>
#include <vector>

#include "engine/CompositeMidiService.h"
#include "engine/fluidsynth/FluidSynthService.h"

#if defined(_WIN32)
#include "engine/winmm/WinMmMidiService.h"
#else
#include "engine/rtmidi/RtMidiService.h"
#endif

#if TASTREL_HAVE_JACK
#include "engine/jack/JackMidiService.h"
#endif

namespace tastrel {

std::unique_ptr<MidiService> makeSystemMidiService() {
  // Their devices are numbered in this order.
  std::vector<std::unique_ptr<MidiService>> services;
  // Linux has no synthesizer of its own, so the built-in one comes first and sounds at once on a fresh
  // start; Windows and macOS list their own devices (their own synthesizer among them) first.
#if defined(_WIN32)
  services.push_back(std::make_unique<WinMmMidiService>());
  services.push_back(makeBuiltInSynth());
#elif defined(__APPLE__)
  services.push_back(std::make_unique<RtMidiService>(RtMidiApi::CoreMidi));
  services.push_back(makeBuiltInSynth());
#else
  services.push_back(makeBuiltInSynth());
  services.push_back(std::make_unique<RtMidiService>(RtMidiApi::AlsaSequencer));
#endif
#if TASTREL_HAVE_JACK
  // Arpeggio steps keep the frame grid when the window thread runs them up to this late (a busy window
  // runs a tick 2 to 3 ms late); at periods longer than this the leeway is one period. Keys do not wait.
  constexpr std::chrono::microseconds kStepLeeway{4000};
  services.push_back(std::make_unique<JackMidiService>(kStepLeeway));
#endif
  return std::make_unique<CompositeMidiService>(std::move(services));
}

void reachMidiSystemsAhead() {
#if TASTREL_HAVE_JACK
  JackMidiService::openClientAhead();
#endif
}

}  // namespace tastrel
