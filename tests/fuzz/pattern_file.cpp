// The arpeggio pattern file reader and writer.
// Input: the bytes of a pattern file.
// Properties: no crash or undefined behaviour; the reader applies lines 1..34 in order, each the value of its
// line, and stops with the exact message at the first missing or unconvertible line (a line beyond the length
// limit quoted by its start); a pattern that loads
// saves back to 34 lines of decimal text ended by CR LF, and that file loads to the same values.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "arpeggiator/PatternFile.h"
#include "tests/fuzz/FuzzCheck.h"
#include "text/IntText.h"

using tastrel::fuzz::check;

namespace {

// Every value in the order it arrived, as (tag, value): tag 0 for the tempo, 1..32 for the steps, 33 the
// gate.
class RecordingSink : public tastrel::PatternSink {
 public:
  void setTempo(int index) override { calls.emplace_back(0, index); }
  void setStep(int tag, int value) override { calls.emplace_back(tag, value); }
  void setGate(int position) override { calls.emplace_back(tastrel::kPatternLineCount - 1, position); }
  std::vector<std::pair<int, int>> calls;
};

// The file's lines: the text ends at the first NUL; a line ends at CR LF, a lone CR or a lone LF; text after
// the last line end is a last line of its own.
std::vector<std::string> splitLines(std::string_view text) {
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) text = text.substr(0, nul);
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = start;
    while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
    lines.emplace_back(text.substr(start, end - start));
    if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++end;
    start = end + 1;
  }
  return lines;
}

std::string read(const std::string& bytes, RecordingSink& sink) {
  std::istringstream in(bytes);
  try {
    tastrel::readPattern(in, sink);
  } catch (const tastrel::PatternError& error) {
    return error.what();
  }
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> lines = splitLines(bytes);

  RecordingSink sink;
  const std::string error = read(bytes, sink);

  // What the reader must have done: apply each line that converts, up to the first that is missing or bad.
  std::string expectedError;
  std::vector<std::pair<int, int>> expectedCalls;
  for (int i = 0; i < tastrel::kPatternLineCount; ++i) {
    if (static_cast<std::size_t>(i) >= lines.size()) {
      expectedError = "List index out of bounds (" + tastrel::decimal(i) + ")";
      break;
    }
    const std::string& line = lines[static_cast<std::size_t>(i)];
    if (line.size() > tastrel::kPatternLineLimit) {
      expectedError = tastrel::invalidIntegerMessage(line.substr(0, tastrel::kPatternQuoteLength) + "\x85");
      break;
    }
    const auto value = tastrel::parseInt32(line);
    if (!value) {
      expectedError = tastrel::invalidIntegerMessage(line);
      break;
    }
    expectedCalls.emplace_back(i, *value);
  }
  check(error == expectedError, "the load stops with the message of the first missing or bad line");
  check(sink.calls == expectedCalls, "the lines before it are applied in order, each its own value");
  if (!error.empty()) return 0;

  tastrel::Pattern pattern;
  pattern.tempo = sink.calls[0].second;
  for (int tag = 1; tag <= tastrel::kStepTagCount; ++tag)
    pattern.steps[static_cast<std::size_t>(tag - 1)] = sink.calls[static_cast<std::size_t>(tag)].second;
  pattern.gate = sink.calls.back().second;

  std::ostringstream out;
  tastrel::writePattern(out, pattern);
  check(static_cast<bool>(out), "the writer leaves the stream good");
  std::string expectedFile;
  for (const auto& call : sink.calls) expectedFile += tastrel::decimal(call.second) + "\r\n";
  check(out.str() == expectedFile, "the saved file is 34 lines of decimal text, each ended by CR LF");

  RecordingSink reloaded;
  check(read(out.str(), reloaded).empty(), "a saved pattern loads");
  check(reloaded.calls == sink.calls, "a saved pattern loads to the same values");
  return 0;
}
