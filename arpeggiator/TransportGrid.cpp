#include "arpeggiator/TransportGrid.h"

#include <cmath>

namespace tastrel {

namespace {

constexpr double kSixteenthsPerWhole = 16;
constexpr double kMicrosPerMinute = 60e6;
constexpr int kPatternSteps = 16;

}  // namespace

std::optional<TransportGrid> TransportGrid::of(const TransportPosition& position, double ownBeatsPerMinute) {
  if (position.rate == 0) return std::nullopt;
  TransportGrid grid;
  grid.m_cycleMicros = position.cycleMicros;
  // The server's clock and its frames part a little (a sound card's crystal, a timer's rounding): the grid
  // is laid on the frames as the server's clock measures them.
  const double nominal = 1e6 / position.rate;
  const double microsPerFrame =
      position.microsPerFrame > nominal * 0.9 && position.microsPerFrame < nominal * 1.1
          ? position.microsPerFrame
          : nominal;
  const bool bbt = position.bbt && position.beatsPerMinute > 0 && position.beatType > 0 &&
                   position.ticksPerBeat > 0 && position.beatsPerBar > 0;
  if (bbt) {
    const double perBeat = kSixteenthsPerWhole / position.beatType;
    const double perBar = std::round(position.beatsPerBar * perBeat);
    if (perBar < 1) return std::nullopt;
    grid.m_sixteenthsPerBar = static_cast<std::int64_t>(perBar);
    grid.m_microsPerSixteenth =
        kMicrosPerMinute / position.beatsPerMinute / perBeat / nominal * microsPerFrame;
    grid.m_sixteenthAtCycle =
        (position.bar - 1) * perBar + ((position.beat - 1) + position.tick / position.ticksPerBeat) * perBeat;
    return grid;
  }
  if (ownBeatsPerMinute <= 0) return std::nullopt;
  const double framesPerSixteenth = kMicrosPerMinute / ownBeatsPerMinute / 4 / nominal;
  grid.m_microsPerSixteenth = framesPerSixteenth * microsPerFrame;
  grid.m_sixteenthAtCycle = static_cast<double>(position.frame) / framesPerSixteenth;
  return grid;
}

double TransportGrid::sixteenthAt(std::uint64_t micros) const {
  const double since = static_cast<double>(static_cast<std::int64_t>(micros - m_cycleMicros));
  return m_sixteenthAtCycle + since / m_microsPerSixteenth;
}

std::uint64_t TransportGrid::microsOf(std::int64_t n) const {
  const double offset = (static_cast<double>(n) - m_sixteenthAtCycle) * m_microsPerSixteenth;
  return m_cycleMicros + static_cast<std::uint64_t>(static_cast<std::int64_t>(std::llround(offset)));
}

int TransportGrid::stepOf(std::int64_t n) const {
  const std::int64_t inBar = ((n % m_sixteenthsPerBar) + m_sixteenthsPerBar) % m_sixteenthsPerBar;
  return static_cast<int>(inBar % kPatternSteps) + 1;
}

}  // namespace tastrel
