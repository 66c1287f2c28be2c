#pragma once

#include <cstdint>
#include <optional>

#include "keys/VirtualKeys.h"

// Which computer key plays which note. The lower letter row starts at offset 0, the upper letter row at 12;
// five keys at the right end of the lower rows repeat offsets 12..16.
namespace tastrel {

// Number of note-key offsets, 0..32.
inline constexpr int kKeyOffsetCount = 33;

// The note offset of a note key, or nothing for every other key.
std::optional<int> keyOffset(std::uint16_t vk);

// The play-mode item "Interval", after the ten items of the play modes 0..9.
inline constexpr int kPlayModeIntervalItem = 10;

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

// The keypad keys choose the item of the window's play-mode choice: keypad 0..9 the items 0..9 (Note to
// Minor9th, the play modes of the same numbers), keypad * item 10 (Interval). Nothing for every other key.
constexpr std::optional<int> playModeItemOfKey(std::uint16_t code) {
  if (code >= vk::Numpad0 && code <= vk::Numpad9) return code - vk::Numpad0;
  if (code == vk::Multiply) return kPlayModeIntervalItem;
  return std::nullopt;
}

// The modifiers with which the engine takes no key at all: Alt alone and Ctrl alone (menu mnemonics and
// shortcuts).
constexpr bool silencingModifiers(ShiftState shift) {
  return shift == ShiftState{false, true, false} || shift == ShiftState{false, false, true};
}

// Whether a press of `code` with `shift` does something in the program: a note key, the pedal or a step key
// that the engine takes with these modifiers (all but Alt alone and Ctrl alone), or a keypad key that chooses
// the play mode (with any modifiers).
bool keyPlays(std::uint16_t code, ShiftState shift);

}  // namespace tastrel
