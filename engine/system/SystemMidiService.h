#pragma once

#include <memory>

#include "engine/MidiService.h"

namespace tastrel {

// This platform's MIDI output devices, all APIs in one list.
std::unique_ptr<MidiService> makeSystemMidiService();

// Sets what the MIDI systems' libraries read from the environment when a client is made; call first thing
// in main(), while the process has one thread. On PipeWire's JACK, the program's MIDI client, there for the
// whole run, must not hold the graph's quantum where it found it (its default): others (the built-in
// synthesizer) then still get the latency they ask for. A PIPEWIRE_PROPS of the user's own is kept.
void prepareMidiSystems();

// Begins, on threads of their own, the connections to the MIDI systems that take a while to reach (a JACK
// server), so that the service made later lists its devices without waiting for them.
void reachMidiSystemsAhead();

// The process is ending: the MIDI systems' clients let go of at the end leave their servers' graphs on a
// thread of their own, and are not closed (each server takes an ended process's clients out by itself).
void leaveMidiSystemsAtExit();

}  // namespace tastrel
