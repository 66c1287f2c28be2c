/*
 * Formats note names and decimal numbers by appending to a string the caller owns, so one buffer
 * can collect several pieces.
 */
#include "engine/NoteName.h"

#include <array>
#include <charconv>
#include <string_view>

namespace tastrel {

namespace {

constexpr int kSemitonesPerOctave = 12;

constexpr std::array<std::string_view, kSemitonesPerOctave> kPitchClasses{"C",  "C#", "D",  "D#", "E",  "F",
                                                                          "F#", "G",  "G#", "A",  "A#", "B"};

}  // namespace

void appendDecimal(std::string& out, std::int64_t value) {
  // The longest 64-bit value takes 20 characters with its sign, so to_chars has room for any
  // input.
  std::array<char, 24> digits{};
  const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), value);
  out.append(digits.data(), result.ptr);
}

void appendNoteName(std::string& out, std::int64_t number) {
  std::int64_t octave = number / kSemitonesPerOctave;
  std::int64_t pitch = number % kSemitonesPerOctave;
  // Division truncates toward zero, so a negative remainder is corrected to floor: -1 gives octave
  // 0 and pitch -1, which become -1 and 11, hence "B-2 ".
  if (pitch < 0) {
    pitch += kSemitonesPerOctave;
    --octave;
  }
  out.append(kPitchClasses[static_cast<std::size_t>(pitch)]);
  appendDecimal(out, octave - 1);
  out.push_back(' ');
}

}  // namespace tastrel
