#pragma once

#include <string>

namespace tastrel {

// The system MIDI APIs that RtMidi reaches for us.
enum class RtMidiApi { AlsaSequencer, WindowsMultimedia, CoreMidi };

// The name to show for RtMidi's name of port `index`. RtMidi makes names unique by adding numbers: ALSA
// names end in " client:port" ("Midi Through:Midi Through Port-0 14:0"), WinMM names in " index"; both
// are taken off. CoreMIDI names are shown as they come.
std::string readableDeviceName(RtMidiApi api, const std::string& rtMidiName, unsigned index);

}  // namespace tastrel
