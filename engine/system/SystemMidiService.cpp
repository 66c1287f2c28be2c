#include "engine/system/SystemMidiService.h"

#include <chrono>
#include <cstdlib>
#include <utility>
#include <vector>

#include "engine/CompositeMidiService.h"

#if defined(_WIN32)
#include "engine/winmm/WinMmMidiService.h"
#else
#include "engine/fluidsynth/FluidSynthService.h"
#include "engine/rtmidi/RtMidiService.h"
#endif

#if TASTREL_HAVE_JACK
#include "engine/jack/JackClientHost.h"
#include "engine/jack/JackMidiService.h"
#endif

namespace tastrel {

std::unique_ptr<MidiService> makeSystemMidiService() {
  // Their devices are numbered in this order.
  std::vector<std::unique_ptr<MidiService>> services;
  // Linux has no synthesizer of its own, so the built-in one comes first and sounds at once on a fresh
  // start; macOS lists its own devices (its own synthesizer among them) first. Windows has WinMM's devices
  // alone, the MIDI mapper (the system's synthesizer) as device -1.
#if defined(_WIN32)
  services.push_back(std::make_unique<WinMmMidiService>());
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

void prepareMidiSystems() {
#if TASTREL_HAVE_JACK && !defined(_WIN32)
  ::setenv("PIPEWIRE_PROPS", "{ node.lock-quantum = false }", 0);
#endif
}

void reachMidiSystemsAhead() {
#if TASTREL_HAVE_JACK
  JackMidiService::openClientAhead();
#endif
}

void leaveMidiSystemsAtExit() {
#if TASTREL_HAVE_JACK
  JackClientHost::instance().leaveAtExit();
#endif
}

}  // namespace tastrel
