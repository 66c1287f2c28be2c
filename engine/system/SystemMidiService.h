#pragma once

#include <memory>

#include "engine/MidiService.h"

namespace tastrel {

// This platform's MIDI output devices, all APIs in one list.
std::unique_ptr<MidiService> makeSystemMidiService();

// Begins, on threads of their own, the connections to the MIDI systems that take a while to reach (a JACK
// server), so that the service made later lists its devices without waiting for them.
void reachMidiSystemsAhead();

}  // namespace tastrel
