#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/MidiBytes.h"

namespace tastrel {

// How many bytes of a three-byte short message belong to it on a byte-stream transport. A program change
// carries one data byte: sent with its second byte, a receiver would read that byte as a second program
// change (running status).
constexpr std::size_t shortMessageLength(std::uint8_t status) {
  using midi::kChannelPressure, midi::kKindMask, midi::kProgramChange, midi::kSystem;
  constexpr std::uint8_t kTimeCodeQuarterFrame = 0xF1;
  constexpr std::uint8_t kSongPosition = 0xF2;
  constexpr std::uint8_t kSongSelect = 0xF3;
  const auto kind = static_cast<std::uint8_t>(status & kKindMask);
  if (kind == kProgramChange || kind == kChannelPressure) return 2;
  if (kind != kSystem) return 3;
  if (status == kTimeCodeQuarterFrame || status == kSongSelect) return 2;
  if (status == kSongPosition) return 3;
  return 1;
}

}  // namespace tastrel
