#include "engine/system/SystemMidiService.h"

#include <utility>
#include <vector>

#include "engine/CompositeMidiService.h"
#include "engine/rtmidi/RtMidiService.h"

#if TASTREL_HAVE_JACK
#include "engine/jack/JackMidiService.h"
#endif

namespace tastrel {

std::unique_ptr<MidiService> makeSystemMidiService() {
  // Their devices are numbered in this order.
  std::vector<std::unique_ptr<MidiService>> services;
#if defined(_WIN32)
  services.push_back(std::make_unique<RtMidiService>(RtMidiApi::WindowsMultimedia));
#elif defined(__APPLE__)
  services.push_back(std::make_unique<RtMidiService>(RtMidiApi::CoreMidi));
#else
  services.push_back(std::make_unique<RtMidiService>(RtMidiApi::AlsaSequencer));
#endif
#if TASTREL_HAVE_JACK
  services.push_back(std::make_unique<JackMidiService>());
#endif
  return std::make_unique<CompositeMidiService>(std::move(services));
}

}  // namespace tastrel
