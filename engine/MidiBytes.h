#pragma once

#include <cstdint>

// The MIDI bytes the program sends: status kinds (add the channel 0..15) and controller numbers.
namespace tastrel::midi {

inline constexpr std::uint8_t kNoteOff = 0x80;
inline constexpr std::uint8_t kNoteOn = 0x90;
inline constexpr std::uint8_t kControlChange = 0xB0;
inline constexpr std::uint8_t kProgramChange = 0xC0;
inline constexpr std::uint8_t kPitchBend = 0xE0;

inline constexpr std::uint8_t kModulationWheel = 1;
inline constexpr std::uint8_t kSustainController = 64;
inline constexpr std::uint8_t kAllSoundOff = 120;
inline constexpr std::uint8_t kResetAllControllers = 121;

inline constexpr std::uint8_t kNoteOffVelocity = 0;  // note-offs always carry 0
inline constexpr int kMaxDataValue = 127;

}  // namespace tastrel::midi
