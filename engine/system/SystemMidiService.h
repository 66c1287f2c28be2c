#pragma once

#include <memory>

#include "engine/MidiService.h"

namespace tastrel {

// This platform's MIDI output devices, all APIs in one list.
std::unique_ptr<MidiService> makeSystemMidiService();

}  // namespace tastrel
