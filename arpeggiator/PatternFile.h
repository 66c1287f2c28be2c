#pragma once

#include <array>
#include <cstddef>
#include <iosfwd>
#include <stdexcept>

// The arpeggio pattern file: 34 lines of one integer each, every line ended by CR LF.
//   line 1       tempo list selection (-1 without a selection)
//   lines 2..17  values of the step boxes with Tag 1..16 (notes)
//   lines 18..33 values of the step boxes with Tag 17..32 (velocities)
//   line 34      gate slider position
namespace tastrel {

inline constexpr int kStepTagCount = 32;
inline constexpr int kPatternLineCount = kStepTagCount + 2;
// The longest line a load reads. No value needs more: a longer line is not a valid integer value, and the
// load stops at its 256th character without reading the rest.
inline constexpr std::size_t kPatternLineLimit = 255;
// How much of a line longer than kPatternLineLimit its message quotes, before an ellipsis.
inline constexpr std::size_t kPatternQuoteLength = 40;

// A load that stops at a missing or unreadable line; what() is the text shown to the user.
class PatternError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Pattern {
  int tempo = -1;
  std::array<int, kStepTagCount> steps{};  // steps[tag - 1]
  int gate = 0;
};

// Writes the 34 lines of `pattern`. The caller checks the stream.
void writePattern(std::ostream& out, const Pattern& pattern);

// Where a load puts each value, as soon as its line has converted. Values come unchecked: the receiver
// decides what an out-of-range value means (a list without a selection, a clamped slider position).
class PatternSink {
 public:
  virtual ~PatternSink() = default;
  virtual void setTempo(int index) = 0;
  virtual void setStep(int tag, int value) = 0;  // tag 1..32
  virtual void setGate(int position) = 0;
};

// Reads the stream line by line, a line ending at CR LF, a lone CR or a lone LF (a NUL byte ends the text),
// and applies lines 1..34 in order; it stops reading after the 34th, so whatever follows, however long, is
// never read. Throws PatternError with
// "List index out of bounds (n)" (n the zero-based number of the first missing line) or
// "'text' is not a valid integer value" (a line longer than kPatternLineLimit quoted by its first
// kPatternQuoteLength characters and an ellipsis); the lines before the failing one stay applied.
void readPattern(std::istream& in, PatternSink& sink);

}  // namespace tastrel
