#include "arpeggiator/PatternFile.h"

#include "text/IntText.h"

#include <istream>
#include <iterator>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace tastrel {

namespace {

constexpr char kCr = '\r';
constexpr char kLf = '\n';
constexpr char kNul = '\0';

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == kCr || c == kLf) {
      lines.push_back(text.substr(start, i - start));
      ++i;
      if (c == kCr && i < text.size() && text[i] == kLf) ++i;
      start = i;
    } else {
      ++i;
    }
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

std::string outOfBoundsMessage(int index) {
  return "List index out of bounds (" + decimal(index) + ")";
}

}  // namespace

void writePattern(std::ostream& out, const Pattern& pattern) {
  const auto line = [&out](int value) { out << decimal(value) << kCr << kLf; };
  line(pattern.tempo);
  for (int value : pattern.steps) line(value);
  line(pattern.gate);
}

void readPattern(std::istream& in, PatternSink& sink) {
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (const auto nul = text.find(kNul); nul != std::string::npos) text.resize(nul);
  const std::vector<std::string_view> lines = splitLines(text);

  const auto value = [&lines](int index) {
    if (index >= static_cast<int>(lines.size())) throw PatternError(outOfBoundsMessage(index));
    const std::string_view line = lines[static_cast<std::size_t>(index)];
    const auto parsed = parseInt32(line, IntSyntax::Pascal);
    if (!parsed) throw PatternError(invalidIntegerMessage(line));
    return static_cast<int>(*parsed);
  };

  sink.setTempo(value(0));
  for (int tag = 1; tag <= kStepTagCount; ++tag) sink.setStep(tag, value(tag));
  sink.setGate(value(kPatternLineCount - 1));
}

}  // namespace tastrel
