#pragma once

#include <cstdint>
#include <string>

namespace tastrel {

// Appends the name of note `number` and one blank: pitch class by number mod 12, then the octave number
// number div 12 - 1, both by floor division (60 "C4 ", 127 "G9 ", -1 "B-2 "). Appends without allocating once
// `out` has room for 13 more characters.
void appendNoteName(std::string& out, std::int64_t number);

// Appends `value` in decimal, with "-" when negative, no locale.
void appendDecimal(std::string& out, std::int64_t value);

}  // namespace tastrel
