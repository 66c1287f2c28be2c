#include "arpeggiator/PatternFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

namespace tastrel {
namespace {

const std::string kPatterns = std::string(TASTREL_TEST_DATA_DIR) + "/patterns/";

std::string readBytes(const std::string& path) {
  // Binary mode keeps CR, LF and NUL bytes as stored; text mode on Windows would fold CR LF into
  // LF and hide what these tests compare.
  std::ifstream in(path, std::ios::binary);
  // EXPECT rather than ASSERT, because ASSERT needs a function returning void. A missing file is
  // reported and then reads as an empty string.
  EXPECT_TRUE(in) << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every value a load applies, as (line index 0..33, value), in the order applied.
struct RecordingSink : PatternSink {
  std::vector<std::pair<int, int>> applied;
  void setTempo(int index) override { applied.emplace_back(0, index); }
  // Tags 1..32 are also the line indexes, so no conversion is needed.
  void setStep(int tag, int value) override { applied.emplace_back(tag, value); }
  void setGate(int position) override { applied.emplace_back(kPatternLineCount - 1, position); }
};

// Outcome of a load: what it applied and the error text, empty when it loaded.
struct Load {
  std::vector<std::pair<int, int>> applied;
  std::string error;
};

Load load(const std::string& bytes) {
  std::istringstream in(bytes);
  // Declared outside the try so that the values applied before a throw survive it. Other exception
  // types pass through and fail the test.
  RecordingSink sink;
  Load result;
  try {
    readPattern(in, sink);
  } catch (const PatternError& e) {
    result.error = e.what();
  }
  result.applied = std::move(sink.applied);
  return result;
}

// The values of tests/data/patterns/good/base.tsq: tempo 105, notes 60..75, velocities 100..115, gate 22.
std::vector<std::pair<int, int>> basePattern(int lines = kPatternLineCount, std::map<int, int> changes = {}) {
  std::vector<std::pair<int, int>> values;
  for (int line = 0; line < lines; ++line) {
    int value = line == 0 ? 105 : line <= 16 ? 59 + line : line <= 32 ? 83 + line : 22;
    // A change for an index at or beyond `lines` has no effect.
    if (auto it = changes.find(line); it != changes.end()) value = it->second;
    values.emplace_back(line, value);
  }
  return values;
}

// Lines absent from the pairs keep the defaults of Pattern, so callers check that a load was
// complete first.
Pattern patternOf(const std::vector<std::pair<int, int>>& applied) {
  Pattern pattern;
  for (const auto& [line, value] : applied) {
    if (line == 0)
      pattern.tempo = value;
    else if (line == kPatternLineCount - 1)
      pattern.gate = value;
    else
      pattern.steps[static_cast<std::size_t>(line - 1)] = value;
  }
  return pattern;
}

std::string written(const Pattern& pattern) {
  std::ostringstream out;
  writePattern(out, pattern);
  return out.str();
}

TEST(PatternFile, WritesTheExampleByteForByte) {
  Pattern pattern;
  pattern.tempo = 105;
  for (int tag = 1; tag <= kStepTagCount; ++tag)
    pattern.steps[static_cast<std::size_t>(tag - 1)] = tag <= 16 ? 60 : 64;
  pattern.gate = 22;
  const std::string bytes = written(pattern);
  // "105" with CR LF is 5 bytes, 32 two-digit steps take 4 each, and the gate takes 4: 5 + 128 + 4
  // = 137.
  EXPECT_EQ(bytes.size(), 137u);
  EXPECT_EQ(bytes, readBytes(kPatterns + "example.tsq"));
}

TEST(PatternFile, WritesNoSelectionAsMinusOneAndReadsItBack) {
  Pattern pattern = patternOf(basePattern());
  pattern.tempo = -1;
  pattern.steps[4] = -1;
  // The last step sits directly before the gate, so the final 8 bytes show both.
  pattern.steps[31] = -1;
  pattern.gate = 35;
  const std::string bytes = written(pattern);
  EXPECT_EQ(bytes.substr(0, 4), "-1\r\n");
  EXPECT_EQ(bytes.substr(bytes.size() - 8), "-1\r\n35\r\n");
  const Load loaded = load(bytes);
  ASSERT_EQ(loaded.error, "");
  ASSERT_EQ(loaded.applied.size(), 34u);
  const Pattern back = patternOf(loaded.applied);
  EXPECT_EQ(back.tempo, pattern.tempo);
  EXPECT_EQ(back.steps, pattern.steps);
  EXPECT_EQ(back.gate, pattern.gate);
  EXPECT_EQ(written(back), bytes);
}

TEST(PatternFile, LoadsEveryAcceptedFormInOrder) {
  // The changes listed for other-syntax.tsq equal the base values (0x69 is 105, 0x3F is 63):
  // another spelling must give the same numbers.
  const std::pair<const char*, std::vector<std::pair<int, int>>> cases[] = {
      {"base.tsq", basePattern()},
      {"lf-only.tsq", basePattern()},
      {"cr-only.tsq", basePattern()},
      {"mixed-line-ends.tsq", basePattern()},
      {"no-final-line-end.tsq", basePattern()},
      {"extra-lines.tsq", basePattern()},          // lines 35 and after are ignored, bad or not
      {"nul-after-last-line.tsq", basePattern()},  // the NUL ends the text
      {"other-syntax.tsq", basePattern(kPatternLineCount, {{0, 0x69}, {1, 60}, {2, 61}, {3, 62}, {4, 0x3F}})},
      // Values reach the sink unchecked; the window turns them into no selection or a clamped gate.
      {"out-of-range.tsq", basePattern(kPatternLineCount, {{0, 300}, {1, 200}, {2, -1}, {17, -1}, {33, 99}})},
  };
  for (const auto& [file, expected] : cases) {
    SCOPED_TRACE(file);
    const Load loaded = load(readBytes(kPatterns + "good/" + file));
    EXPECT_EQ(loaded.error, "");
    EXPECT_EQ(loaded.applied, expected);
  }
}

TEST(PatternFile, BadFileStopsWithItsMessageAndKeepsTheLinesBefore) {
  struct Case {
    const char* file;
    const char* message;
    std::vector<std::pair<int, int>> applied;
  };
  // The number in an out of bounds message is the index of the first absent line, hence also the
  // count of values applied: twenty lines fill 0..19 and index 20 fails. The en dash text is split
  // in two literals because a \x escape would swallow the following 3 as a hex digit.
  const Case cases[] = {
      {"empty.tsq", "List index out of bounds (0)", {}},
      {"twenty-lines.tsq", "List index out of bounds (20)", basePattern(20)},
      {"gate-missing.tsq", "List index out of bounds (33)", basePattern(33)},
      {"trailing-space.tsq", "'64 ' is not a valid integer value", basePattern(4)},
      {"empty-line.tsq", "'' is not a valid integer value", basePattern(9)},
      {"c-hex.tsq", "'0x3C' is not a valid integer value", basePattern(2)},
      {"lone-dollar.tsq", "'$' is not a valid integer value", {}},
      {"too-large.tsq", "'2147483648' is not a valid integer value", basePattern(33)},
      {"tab.tsq", "'\t66' is not a valid integer value", basePattern(6)},
      {"en-dash.tsq",
       "'\x96"
       "3' is not a valid integer value",
       basePattern(20)},
      // The NUL cuts line 8 to "6" and ends the text there.
      {"nul-byte.tsq", "List index out of bounds (8)", basePattern(8, {{7, 6}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const Load loaded = load(readBytes(kPatterns + "bad/" + c.file));
    EXPECT_EQ(loaded.error, c.message);
    EXPECT_EQ(loaded.applied, c.applied);
  }
}

// The text, then junk without end (a megabyte of it, to keep a faulty reader finite), handed out a byte at
// a time so that the bytes a reader took can be counted.
class EndlessJunk : public std::streambuf {
 public:
  explicit EndlessJunk(std::string text) : m_text(std::move(text)) {}
  std::size_t taken() const { return m_taken; }

 protected:
  // Called when the one-byte get area is used up. A peek therefore counts as taken, but reading
  // that same byte afterwards does not count again.
  int_type underflow() override {
    if (m_taken >= m_text.size() + kJunk) return traits_type::eof();
    m_byte = m_taken < m_text.size() ? m_text[m_taken] : 'x';
    ++m_taken;
    setg(&m_byte, &m_byte, &m_byte + 1);
    // to_int_type keeps a 0xFF byte distinct from eof.
    return traits_type::to_int_type(m_byte);
  }

 private:
  static constexpr std::size_t kJunk = 1 << 20;
  std::string m_text;
  std::size_t m_taken = 0;
  char m_byte = 0;
};

TEST(PatternFile, ReadsNoFurtherThanTheEndOfTheLastLineItUses) {
  for (const char* lineEnd : {"\r\n", "\n", "\r"}) {
    // PrintToString escapes the control characters, so the trace stays readable.
    SCOPED_TRACE(testing::PrintToString(std::string(lineEnd)));
    std::string text;
    for (const auto& [line, value] : basePattern()) text += std::to_string(value) + lineEnd;
    EndlessJunk junk(text);
    std::istream in(&junk);
    RecordingSink sink;
    EXPECT_NO_THROW(readPattern(in, sink));
    EXPECT_EQ(sink.applied, basePattern());
    // After a lone CR even a peek for an LF would fetch a junk byte and make the count size + 1,
    // so the reader has to stop at the CR.
    EXPECT_LE(junk.taken(), text.size());  // the LF of the last CR LF may stay unread
  }
}

// The text, then a line of `size` digits made as it is read, a block at a time; counts the bytes taken. A
// reader that reads on gets its end after 16 MB, so that a faulty one stays quick and small.
class HugeLine : public std::streambuf {
 public:
  HugeLine(std::string text, std::size_t size) : m_text(std::move(text)), m_left(size) { m_block.fill('1'); }
  std::size_t taken() const { return m_taken + static_cast<std::size_t>(gptr() - eback()); }

 protected:
  int_type underflow() override {
    m_taken += static_cast<std::size_t>(egptr() - eback());
    if (!m_text.empty()) {
      m_current = std::exchange(m_text, {});
      setg(m_current.data(), m_current.data(), m_current.data() + m_current.size());
      return traits_type::to_int_type(m_current[0]);
    }
    if (m_left == 0 || m_taken > kGuard) return traits_type::eof();
    const std::size_t n = std::min(m_left, m_block.size());
    m_left -= n;
    setg(m_block.data(), m_block.data(), m_block.data() + n);
    return traits_type::to_int_type(m_block[0]);
  }

 private:
  static constexpr std::size_t kGuard = std::size_t{16} << 20;
  std::string m_text;
  std::string m_current;
  std::size_t m_left;
  std::size_t m_taken = 0;
  std::array<char, 4096> m_block{};
};

// A line longer than any value is refused as not a value after its 256th character, whatever its length:
// the rest is never read, and the message quotes only its start.
TEST(PatternFile, AHugeLineIsRefusedWithoutReadingItAndWithAShortMessage) {
  const std::string lines4 = "105\r\n60\r\n61\r\n62\r\n";
  const std::string quoted =
      "'" + std::string(kPatternQuoteLength, '1') + "\x85' is not a valid integer value";
  struct Case {
    const char* name;
    std::string before;
    std::size_t digits;
    std::string message;
    std::vector<std::pair<int, int>> applied;
  };
  const Case cases[] = {
      {"a first line of 1 GB", "", std::size_t{1} << 30, quoted, {}},
      {"a fifth line of 1 GB", lines4, std::size_t{1} << 30, quoted, basePattern(4)},
      {"a first line one longer than the limit", "", kPatternLineLimit + 1, quoted, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HugeLine huge(c.before, c.digits);
    std::istream in(&huge);
    RecordingSink sink;
    std::string error;
    try {
      readPattern(in, sink);
    } catch (const PatternError& e) {
      error = e.what();
    }
    EXPECT_EQ(error, c.message);
    EXPECT_EQ(sink.applied, c.applied);
    EXPECT_LE(huge.taken(), c.before.size() + kPatternLineLimit + 1) << "read beyond the limit";
  }

  // A line of exactly the limit is a line like any other: leading blanks and a value load.
  std::string text = std::string(kPatternLineLimit - 2, ' ') + "99\r\n";
  for (const auto& [line, value] : basePattern()) text += std::to_string(value) + "\r\n";
  const Load loaded = load(text);
  EXPECT_EQ(loaded.error, "");
  EXPECT_EQ(loaded.applied.front(), std::make_pair(0, 99));
  const Load longer = load(" " + text);
  EXPECT_EQ(longer.error, "'" + std::string(kPatternQuoteLength, ' ') + "\x85' is not a valid integer value");
}

}  // namespace
}  // namespace tastrel
