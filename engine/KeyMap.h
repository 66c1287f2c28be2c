#pragma once

#include <cstdint>
#include <optional>

#include "engine/VirtualKeys.h"

// Which computer key plays which note. The lower letter row starts at offset 0, the upper letter row at 12;
// five keys at the right end of the lower rows repeat offsets 12..16.
namespace tastrel {

// Number of note-key offsets, 0..32.
inline constexpr int kKeyOffsetCount = 33;

// The note offset of a note key, or nothing for every other key.
std::optional<int> keyOffset(std::uint16_t vk);

// The keys of the engine that are not note keys.
enum class EngineKey { Sustain, OctaveDown, OctaveUp, TransposeDown, TransposeUp };

// The engine's meaning of a key that is not a note key, or nothing.
constexpr std::optional<EngineKey> engineKey(std::uint16_t code) {
  switch (code) {
    case vk::Space:
      return EngineKey::Sustain;
    case vk::F3:
      return EngineKey::OctaveDown;
    case vk::F4:
      return EngineKey::OctaveUp;
    case vk::F7:
      return EngineKey::TransposeDown;
    case vk::F8:
      return EngineKey::TransposeUp;
    default:
      return std::nullopt;
  }
}

}  // namespace tastrel
