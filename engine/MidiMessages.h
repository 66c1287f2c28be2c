#pragma once

#include <cstdint>

#include "engine/MidiBytes.h"
#include "engine/MidiService.h"

// The channel messages the program sends, built in one place. The channel's low four bits go under the kind,
// so that no channel value, in range or not, turns one kind of message into another.
namespace tastrel::midi {

constexpr std::uint8_t channelStatus(std::uint8_t kind, std::int32_t channel) {
  return static_cast<std::uint8_t>(kind | (static_cast<std::uint32_t>(channel) & kChannelMask));
}

constexpr ShortMessage noteOn(std::int32_t channel, std::uint8_t note, std::uint8_t velocity) {
  return {channelStatus(kNoteOn, channel), note, velocity};
}

constexpr ShortMessage noteOff(std::int32_t channel, std::uint8_t note) {
  return {channelStatus(kNoteOff, channel), note, kNoteOffVelocity};
}

constexpr ShortMessage controlChange(std::int32_t channel, std::uint8_t controller, std::uint8_t value) {
  return {channelStatus(kControlChange, channel), controller, value};
}

// One meaningful data byte; the second is 0.
constexpr ShortMessage programChange(std::int32_t channel, std::uint8_t program) {
  return {channelStatus(kProgramChange, channel), program, 0};
}

// The low seven bits first, then the high seven.
constexpr ShortMessage pitchBend(std::int32_t channel, std::uint8_t low, std::uint8_t high) {
  return {channelStatus(kPitchBend, channel), low, high};
}

}  // namespace tastrel::midi
