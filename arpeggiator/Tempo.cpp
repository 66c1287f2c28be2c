/*
 * Turns a tempo index into list text, whole-millisecond lengths and a caption; beatLength is the
 * base of both stepInterval and tempoCaption.
 */
#include "arpeggiator/Tempo.h"

#include "text/IntText.h"

namespace tastrel {

namespace {

constexpr std::int64_t kMsPerMinute = 60000;
constexpr int kCaptionDivisor = 16;

}  // namespace

std::string tempoEntryText(int index) {
  return decimal(std::int64_t{index} + kLowestBpm) + " bpm";
}

int beatLength(int tempoIndex) {
  std::int64_t bpm = std::int64_t{tempoIndex} + kLowestBpm;  // 64-bit: no overflow for any int index
  if (bpm < 1) bpm = 1;
  return static_cast<int>(kMsPerMinute / bpm);
}

std::uint16_t stepInterval(int tempoIndex) {
  // The cast loses nothing, as a beat never exceeds 60000 ms. Index 100 gives a 500 ms beat and
  // 125 ms steps.
  return static_cast<std::uint16_t>(beatLength(tempoIndex) / kStepsPerBeat);
}

std::string tempoCaption(int tempoIndex) {
  const int beat = beatLength(tempoIndex);
  return decimal(beat / kCaptionDivisor) + ":" + decimal(beat % kCaptionDivisor);
}

}  // namespace tastrel
