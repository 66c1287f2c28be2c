#pragma once

#include <memory>

#include "engine/MidiInput.h"

namespace tastrel {

// This platform's input port for a MIDI keyboard; null where the program has none (no JACK).
std::unique_ptr<MidiInput> makeSystemMidiInput();

}  // namespace tastrel
