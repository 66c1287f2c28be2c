#pragma once

#include <cstdint>
#include <string>

// Tempo arithmetic of the arpeggiator. A tempo index t means t + 20 beats per minute; four steps make a beat.
namespace tastrel {

inline constexpr int kLowestBpm = 20;
inline constexpr int kHighestBpm = 250;
inline constexpr int kTempoCount = kHighestBpm - kLowestBpm + 1;  // entries of the tempo list
inline constexpr int kStepsPerBeat = 4;

// The tempo list's entry for `index` 0..230: "20 bpm" .. "250 bpm".
std::string tempoEntryText(int index);

// Length of a beat in milliseconds: 60000 div (index + 20). The index is the list's selection and may be -1
// (no selection, 60000 div 19) or any value a bad stored setting gives: a divisor below 1 counts as 1, so
// every index at or below -20 gives the slowest beat the formula knows (60000 ms); very large indices give 0.
int beatLength(int tempoIndex);

// Length of one step in milliseconds: beatLength div 4, 0..15000. 0 (only for absurdly large indices)
// leaves the timer off.
std::uint16_t stepInterval(int tempoIndex);

// The arpeggiator group's caption after a tempo change: beat div 16, ":", beat mod 16 ("31:4" at 120 bpm).
std::string tempoCaption(int tempoIndex);

}  // namespace tastrel
