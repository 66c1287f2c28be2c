/*
 * Plays the step grid one step per tick: the previous note ends, the new one starts, and the index
 * moves on. Both public Tick overloads lead to the private tick; the one given the current time
 * first judges whether the step comes too late to sound. m_sounding carries the pending note-off
 * from one tick to the next.
 */
#include "arpeggiator/StepPlayer.h"

#include "engine/MidiBytes.h"
#include "engine/MidiMessages.h"
#include "engine/Tastrel.h"

#include <cstdint>

namespace tastrel {

namespace {

using namespace midi;

bool isDataByte(int value) {
  return value >= 0 && value <= kMaxDataValue;
}

}  // namespace

void StepPlayer::Tick(const StepGrid& grid, int channel, TTastrel& engine,
                      std::optional<MidiClock::time_point> due) {
  if (due)
    Tick(grid, channel, engine, *due, MidiClock::now());
  else
    tick(grid, channel, engine, std::nullopt, true);
}

void StepPlayer::Tick(const StepGrid& grid, int channel, TTastrel& engine, MidiClock::time_point due,
                      MidiClock::time_point now) {
  // With ticks due at 1000 and 1125 ms, the second falls silent only if it runs after 1250.
  // Without an earlier due time, as after Restart(), no tick counts as late.
  const bool stepLate = m_lastDue && due > *m_lastDue && now - due > due - *m_lastDue;
  tick(grid, channel, engine, due, !stepLate);
  m_lastDue = due;
}

void StepPlayer::tick(const StepGrid& grid, int channel, TTastrel& engine,
                      std::optional<MidiClock::time_point> due, bool sound) {
  const int step = m_stepIndex;
  const int onNote = grid.stepValue(step);
  // Step 3 reads tags 3 and 19.
  const int onVelocity = grid.stepValue(step + kStepCount);

  std::optional<DueTimeScope> dueScope;
  if (due) dueScope.emplace(engine.Port(), *due);
  Silence(engine);
  if (sound && isDataByte(onNote) && isDataByte(onVelocity)) {
    // Kept before it goes out, so that a refused send still leaves a note-off to come. A note-on with
    // velocity 0 sounds nothing: receivers take it as a note-off.
    if (onVelocity > 0) m_sounding = noteOff(channel, static_cast<std::uint8_t>(onNote));
    engine.SendShort(
        noteOn(channel, static_cast<std::uint8_t>(onNote), static_cast<std::uint8_t>(onVelocity)));
  }

  m_stepIndex = step >= kStepCount ? 1 : step + 1;
}

void StepPlayer::Silence(TTastrel& engine) {
  if (!m_sounding) return;
  const ShortMessage ending = *m_sounding;
  // Cleared before the send, so a note-off that throws is not sent again by the next call.
  m_sounding.reset();
  engine.SendShort(ending);
}

}  // namespace tastrel
