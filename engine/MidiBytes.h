#pragma once

#include <cstdint>

// MIDI bytes: the status kinds of channel messages (add the channel 0..15), the system status byte's kind,
// and the controller numbers the program sends.
namespace tastrel::midi {

inline constexpr std::uint8_t kKindMask = 0xF0;
inline constexpr std::uint8_t kChannelMask = 0x0F;

inline constexpr std::uint8_t kNoteOff = 0x80;
inline constexpr std::uint8_t kNoteOn = 0x90;
inline constexpr std::uint8_t kPolyPressure = 0xA0;
inline constexpr std::uint8_t kControlChange = 0xB0;
inline constexpr std::uint8_t kProgramChange = 0xC0;
inline constexpr std::uint8_t kChannelPressure = 0xD0;
inline constexpr std::uint8_t kPitchBend = 0xE0;
inline constexpr std::uint8_t kSystem = 0xF0;

inline constexpr std::uint8_t kModulationWheel = 1;
inline constexpr std::uint8_t kSustainController = 64;
inline constexpr std::uint8_t kAllSoundOff = 120;
inline constexpr std::uint8_t kResetAllControllers = 121;

inline constexpr std::uint8_t kNoteOffVelocity = 0;  // note-offs always carry 0
inline constexpr int kMaxDataValue = 127;

}  // namespace tastrel::midi
