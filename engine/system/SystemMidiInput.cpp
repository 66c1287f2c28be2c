#include "engine/system/SystemMidiInput.h"

#if TASTREL_HAVE_JACK
#include "engine/jack/JackMidiInput.h"
#endif

namespace tastrel {

std::unique_ptr<MidiInput> makeSystemMidiInput() {
#if TASTREL_HAVE_JACK
  return std::make_unique<JackMidiInput>();
#else
  return nullptr;
#endif
}

}  // namespace tastrel
