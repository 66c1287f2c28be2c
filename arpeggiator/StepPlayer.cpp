#include "arpeggiator/StepPlayer.h"

#include "engine/MidiBytes.h"
#include "engine/Tastrel.h"

#include <cstdint>

namespace tastrel {

namespace {

using namespace midi;

bool isDataByte(int value) {
  return value >= 0 && value <= kMaxDataValue;
}

std::uint8_t status(std::uint8_t kind, int channel) {
  return static_cast<std::uint8_t>(kind | (static_cast<unsigned>(channel) & kChannelMask));
}

}  // namespace

void StepPlayer::Tick(const StepGrid& grid, int channel, TTastrel& engine,
                      std::optional<MidiClock::time_point> due) {
  const int step = m_stepIndex;
  const int previous = step == 1 ? kStepCount : step - 1;
  const int offNote = grid.stepValue(previous);
  const int onNote = grid.stepValue(step);
  const int onVelocity = grid.stepValue(step + kStepCount);

  std::optional<DueTimeScope> dueScope;
  if (due) dueScope.emplace(engine.Port(), *due);
  if (isDataByte(offNote))
    engine.SendShort(status(kNoteOff, channel), static_cast<std::uint8_t>(offNote), kNoteOffVelocity);
  if (isDataByte(onNote) && isDataByte(onVelocity))
    engine.SendShort(status(kNoteOn, channel), static_cast<std::uint8_t>(onNote),
                     static_cast<std::uint8_t>(onVelocity));

  m_stepIndex = step >= kStepCount ? 1 : step + 1;
}

}  // namespace tastrel
