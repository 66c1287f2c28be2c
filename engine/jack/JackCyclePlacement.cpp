#include "engine/jack/JackCyclePlacement.h"

#include <algorithm>
#include <cmath>

#include "engine/MidiBytes.h"

namespace tastrel {

void JackCyclePlacement::restart(std::uint32_t sampleRate) {
  m_sampleRate = sampleRate;
  m_lineValid = false;
}

void JackCyclePlacement::beginCycle(const JackCycleTimes& times, std::uint32_t frames) {
  m_frames = frames;
  // JACK filters its cycle times. Around an xrun it resets the filter, and for a cycle or two the time of
  // the next cycle can lie before this one's; after the server has stalled (stopped, starved of the
  // processor) the filter rings for a second or so, its period several times too long and its cycle time
  // behind the clock: due times placed through it would come in a burst and then at a hurried tempo. The
  // period is taken from the sample rate then, and the cycle as starting now.
  const double nominalMicros = m_sampleRate > 0 ? frames * 1e6 / m_sampleRate : 0;
  const auto near = [nominalMicros](double micros) {
    return micros > nominalMicros * 0.9 && micros < nominalMicros * 1.1;
  };
  const auto cycleLength =
      static_cast<double>(static_cast<std::int64_t>(times.nextStartMicros - times.startMicros));
  const bool filterSound = times.known && near(times.periodMicros) && near(cycleLength);
  const auto now = static_cast<double>(times.nowMicros);
  const double lag = now - static_cast<double>(times.startMicros);
  m_clockSound = times.known && nominalMicros > 0;
  m_period = filterSound ? times.periodMicros : nominalMicros;
  const bool filterOnTime =
      filterSound && lag > -nominalMicros && lag < std::max(3 * nominalMicros, kLagMicros);
  m_startMicros =
      m_clockSound
          ? smoothedCycleStart(times.startFrame, filterOnTime ? static_cast<double>(times.startMicros) : now,
                               static_cast<float>(m_period), frames)
          : 0;
  m_leewayFrames =
      m_clockSound ? std::max<double>(frames, static_cast<double>(m_leeway.count()) * frames / m_period) : 0;
}

std::int64_t JackCyclePlacement::slotOf(std::uint64_t dueJackMicros) const {
  // The due time's frame, delayed by the leeway and one period more: the cycle under way when a late message
  // arrives has begun already and cannot take it, the one after always can.
  const double sinceStart = static_cast<double>(dueJackMicros) - m_startMicros;
  return static_cast<std::int64_t>(std::lround(sinceStart * m_frames / m_period + m_leewayFrames + m_frames));
}

bool JackCyclePlacement::isNoteOn(const ShortMessage& message) {
  return (message.status & midi::kKindMask) == midi::kNoteOn && message.data2 > 0;
}

double JackCyclePlacement::smoothedCycleStart(std::uint32_t cycleFrame, double cycleMicros,
                                              float periodMicros, std::uint32_t frames) {
  // JACK's estimate of when a cycle starts follows the backend's wake-ups, which jitter by a few hundred
  // microseconds on a loaded machine (the dummy backend without real-time priority: up to 13 frames at
  // 48 kHz). Due times are placed on a line through those estimates instead: its slope is JACK's filtered
  // period, its position follows the estimates with a time constant of about 4096 frames, and a jump of more
  // than two periods or 2 ms (an xrun, a clock reset) starts it afresh.
  constexpr double kFollowFrames = 4096;
  constexpr double kJumpMicros = 2000;
  const double pull = std::min(0.25, frames / kFollowFrames);
  const double measured = cycleMicros;
  if (m_lineValid) {
    const auto framesOn = static_cast<double>(static_cast<std::int32_t>(cycleFrame - m_lineFrame));
    const double predicted = m_lineMicros + framesOn * periodMicros / frames;
    const double error = measured - predicted;
    if (std::abs(error) < std::max(2.0 * periodMicros, kJumpMicros)) {
      m_lineFrame = cycleFrame;
      m_lineMicros = predicted + error * pull;
      return m_lineMicros;
    }
  }
  m_lineValid = true;
  m_lineFrame = cycleFrame;
  m_lineMicros = measured;
  return m_lineMicros;
}

}  // namespace tastrel
