#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// The notes one key sounds in each play mode, and the text the key leaves for the status line.
namespace tastrel {

// How the text of a key's note-on is built, before the transpose suffix.
enum class StackText {
  NoteAndVelocity,  // name of the root, then " (v", the velocity, ")"
  AllNames,         // the name of every note of the stack, in sending order
  RootAndWord,      // name of the root, then the interval word
};

struct PlayStack {
  std::array<std::int8_t, 5> semitones{};  // above the key's note, in sending order
  std::uint8_t size = 0;
  StackText text = StackText::AllNames;
  std::string_view word;   // the interval word of RootAndWord
  std::string_view label;  // the window's item: a PlayMode radio item (0..9) or an interval box item (10..16)

  constexpr std::span<const std::int8_t> notes() const { return {semitones.data(), size}; }
};

inline constexpr std::uint8_t kPlayModeCount = 17;

// Play modes: 0 single note, 1..9 chords, 10..16 intervals "2nd" .. "8th".
inline constexpr std::array<PlayStack, kPlayModeCount> kPlayStacks{{
    {{0}, 1, StackText::NoteAndVelocity, {}, "Note"},
    {{0, 4, 7, 12}, 4, StackText::AllNames, {}, "Major"},
    {{0, 3, 7, 12}, 4, StackText::AllNames, {}, "Minor"},
    {{0, 4, 7, 11}, 4, StackText::AllNames, {}, "Major7th"},
    {{0, 3, 7, 11}, 4, StackText::AllNames, {}, "Minor7th"},
    {{0, 3, 6, 11}, 4, StackText::AllNames, {}, "Minor7th5"},
    {{0, 3, 6, 10}, 4, StackText::AllNames, {}, "Diminished"},
    {{0, 4, 7, 10}, 4, StackText::AllNames, {}, "Dominant7th"},
    {{0, 4, 7, 11, 14}, 5, StackText::AllNames, {}, "Major9th"},
    {{0, 3, 7, 10, 14}, 5, StackText::AllNames, {}, "Minor9th"},
    {{0, 2}, 2, StackText::RootAndWord, "2nd", "2nd"},
    {{0, 4}, 2, StackText::RootAndWord, "3rd", "3rd"},
    {{0, 5}, 2, StackText::RootAndWord, "4th", "4th"},
    {{0, 7}, 2, StackText::RootAndWord, "5th", "5th"},
    {{0, 9}, 2, StackText::RootAndWord, "6th", "6th"},
    {{0, 11}, 2, StackText::RootAndWord, "7th", "7th"},
    {{0, 12}, 2, StackText::AllNames, {}, "8th"},  // both names, no interval word
}};

// The stack of a play mode. The window keeps the mode in 0..16; any other number plays as a single note.
constexpr const PlayStack& playStack(std::uint8_t mode) {
  return mode < kPlayModeCount ? kPlayStacks[mode] : kPlayStacks[0];
}

// Builds the text of a key's note-on into `out` (cleared first): the stack's text for the key's note `root`,
// then " (T", the transposition, ")". `out` keeps its capacity, so a reused string does not allocate.
void buildDisplayText(std::string& out, const PlayStack& stack, std::int64_t root, std::int32_t velocity,
                      std::int32_t transpose);

}  // namespace tastrel
