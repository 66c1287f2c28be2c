#pragma once

#include "engine/MidiService.h"

#include <optional>

namespace tastrel {

class TTastrel;

inline constexpr int kStepCount = 16;  // steps of the pattern; each has a note box and a velocity box

// The step grid as a tick reads it: the value of the box with Tag 1..32 (1..16 the notes of steps 1..16,
// 17..32 their velocities), -1 for a box without a selection.
class StepGrid {
 public:
  virtual ~StepGrid() = default;
  virtual int stepValue(int tag) const = 0;
};

// Plays the grid step by step, one tick per step, in an endless loop.
class StepPlayer {
 public:
  // The step the next tick sounds, 1..16.
  int StepIndex() const { return m_stepIndex; }
  // The step the next tick sounds, for a clock that knows it (a session's bar).
  void SetStepIndex(int step) { m_stepIndex = step >= 1 && step <= kStepCount ? step : 1; }
  void Restart() {
    m_stepIndex = 1;
    m_lastDue.reset();
  }

  // Ends the note the previous tick sounded (on the channel it went to, whatever the grid and the channel
  // read now), then sends the note-on of step StepIndex on `channel` (0..15) as the grid reads now, and
  // advances StepIndex (16 wraps to 1). A note-on whose box holds no MIDI value (outside 0..127) is left
  // out. `due`, when given, goes with both messages. When a send throws, StepIndex stays where it was.
  //
  // A tick that runs later after its due time than the length of the step before it (the window thread
  // stalled) is a step late or more: it still ends the previous note and advances, but sounds nothing, so a
  // stall never sounds a step out of its time. `now` is when the tick runs.
  void Tick(const StepGrid& grid, int channel, TTastrel& engine,
            std::optional<MidiClock::time_point> due = std::nullopt);
  void Tick(const StepGrid& grid, int channel, TTastrel& engine, MidiClock::time_point due,
            MidiClock::time_point now);

  // Ends the note the last tick sounded, if any, now.
  void Silence(TTastrel& engine);
  // Forgets the note the last tick sounded, for a caller that has silenced every channel itself.
  void Forget() { m_sounding.reset(); }
  // Whether the last tick left a note sounding.
  bool Sounding() const { return m_sounding.has_value(); }

 private:
  int m_stepIndex = 1;
  void tick(const StepGrid& grid, int channel, TTastrel& engine, std::optional<MidiClock::time_point> due,
            bool sound);

  std::optional<ShortMessage> m_sounding;          // the note-off that ends the last tick's note
  std::optional<MidiClock::time_point> m_lastDue;  // the due time of the last tick, since Restart()
};

}  // namespace tastrel
