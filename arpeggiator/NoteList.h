#pragma once

#include <string>

// Entry texts of the step boxes' drop-down lists. The entry index is the value the box stands for.
namespace tastrel {

inline constexpr int kStepEntryCount = 128;  // MIDI notes and velocities 0..127

// Pitch-class name and octave, no space: "C-1" for 0, "C4" for 60, "G9" for 127. `note` is 0..127.
std::string noteEntryText(int note);

// The decimal velocity: "0" .. "127".
std::string velocityEntryText(int velocity);

}  // namespace tastrel
