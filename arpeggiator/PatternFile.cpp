#include "arpeggiator/PatternFile.h"

#include "text/IntText.h"

#include <istream>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>

namespace tastrel {

namespace {

constexpr char kCr = '\r';
constexpr char kLf = '\n';
constexpr char kNul = '\0';
constexpr char kEllipsis = '\x85';  // "…" in Windows-1252

// Splits the text into lines as they are asked for: a line ends at CR LF, a lone CR or a lone LF, and the
// text ends at its first NUL byte. Reads nothing beyond the end of the line asked for: the LF of a CR LF is
// skipped when the next line begins.
class LineReader {
 public:
  explicit LineReader(std::streambuf* in) : m_in(in), m_ended(in == nullptr) {}

  struct Line {
    std::string text;  // at most kPatternLineLimit + 1 characters
    bool cut = false;  // the line goes on beyond them, unread
  };

  // The next line; nothing when the text has ended before it began. A line longer than kPatternLineLimit
  // comes back cut after kPatternLineLimit + 1 characters, and nothing is read after it.
  std::optional<Line> next() {
    using Traits = std::streambuf::traits_type;
    if (m_ended) return std::nullopt;
    if (m_afterCr && m_in->sgetc() == Traits::to_int_type(kLf)) m_in->sbumpc();
    m_afterCr = false;
    Line line;
    for (;;) {
      const auto c = m_in->sbumpc();
      if (Traits::eq_int_type(c, Traits::eof()) || Traits::to_char_type(c) == kNul) {
        m_ended = true;
        if (line.text.empty()) return std::nullopt;
        return line;
      }
      const char ch = Traits::to_char_type(c);
      if (ch == kLf || ch == kCr) {
        m_afterCr = ch == kCr;
        return line;
      }
      line.text += ch;
      if (line.text.size() > kPatternLineLimit) {
        m_ended = true;
        line.cut = true;
        return line;
      }
    }
  }

 private:
  std::streambuf* m_in;
  bool m_ended;
  bool m_afterCr = false;
};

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
  LineReader lines(in.rdbuf());
  int index = 0;
  const auto value = [&] {
    const std::optional<LineReader::Line> line = lines.next();
    if (!line) throw PatternError(outOfBoundsMessage(index));
    if (line->cut)
      throw PatternError(invalidIntegerMessage(line->text.substr(0, kPatternQuoteLength) + kEllipsis));
    const auto parsed = parseInt32(line->text, IntSyntax::Pascal);
    if (!parsed) throw PatternError(invalidIntegerMessage(line->text));
    ++index;
    return static_cast<int>(*parsed);
  };

  sink.setTempo(value());
  for (int tag = 1; tag <= kStepTagCount; ++tag) sink.setStep(tag, value());
  sink.setGate(value());
}

}  // namespace tastrel
