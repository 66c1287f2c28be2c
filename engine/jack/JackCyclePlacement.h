#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "engine/MidiService.h"

namespace tastrel {

// A message on its way to JACK's process thread, with its due time on JACK's clock (microseconds).
struct JackQueuedMessage {
  ShortMessage message;
  bool timed = false;
  std::uint64_t dueJackMicros = 0;
};

// What libjack tells of one process cycle (jack_get_cycle_times and jack_get_time).
struct JackCycleTimes {
  bool known = false;  // jack_get_cycle_times answered
  std::uint32_t startFrame = 0;
  std::uint64_t startMicros = 0;
  std::uint64_t nextStartMicros = 0;
  float periodMicros = 0;
  std::uint64_t nowMicros = 0;
};

// What becomes of the message at the head of the queue in this cycle.
struct JackSlot {
  enum class Kind {
    Write,  // into this cycle's buffer at `offset`
    Wait,   // for a later cycle, and so does everything behind it
    Drop,   // a note-on a step late or more: taken off the queue unsent
  };
  Kind kind = Kind::Wait;
  std::uint32_t offset = 0;
  friend bool operator==(const JackSlot&, const JackSlot&) = default;
};

// The arithmetic that places due messages on JACK's frame clock, apart from libjack so that it can be tried
// on any cycle times: which of JACK's cycle times to trust, the smoothed line of cycle starts, and the frame
// of this cycle a due message belongs in. A message due at time t goes out at t plus the leeway plus one
// period (one period when the leeway is shorter), so the steps of a time grid keep their spacing whatever the
// sender's lateness within the leeway. Messages without a due time go out at once. None overtakes another.
// Used by JACK's process thread only: no allocation, no lock, no system call.
class JackCyclePlacement {
 public:
  // How far JACK's cycle time may lag behind its clock before it is taken for unsound (after a stall).
  static constexpr double kLagMicros = 5000;
  // How many queued messages a due note-on looks through for the next step's.
  static constexpr std::size_t kStepLookAhead = 64;

  explicit JackCyclePlacement(std::chrono::microseconds leeway) : m_leeway(leeway) {}

  // A fresh start on a server running at `sampleRate` frames a second: the line of cycle starts is forgotten.
  void restart(std::uint32_t sampleRate);

  // Takes the clock of a cycle of `frames` frames; place() and slotOf() then answer for that cycle.
  void beginCycle(const JackCycleTimes& times, std::uint32_t frames);

  // Whether this cycle's clock can place due messages; when not, they wait for a cycle whose clock can.
  bool clockSound() const { return m_clockSound; }

  // The frame of this cycle a message due at `dueJackMicros` belongs in; at or beyond the cycle's length it
  // belongs to a later cycle. Only while clockSound().
  std::int64_t slotOf(std::uint64_t dueJackMicros) const;

  // Where `head` goes when the message ahead of it went out at frame `earliest`. `behind(i)` gives the
  // message i places behind the head (1 is the next), or null when fewer are queued.
  template <typename Behind>
  JackSlot place(const JackQueuedMessage& head, std::uint32_t earliest, Behind behind) const {
    if (!head.timed) return {JackSlot::Kind::Write, earliest};
    if (!m_clockSound) return {};
    const std::int64_t ahead = slotOf(head.dueJackMicros);
    if (ahead >= static_cast<std::int64_t>(m_frames)) return {};
    // A step that would sound a step late or more (the server or the sender stalled) is not sounded: its
    // note-on is dropped. Every note-off goes out, so nothing is left sounding.
    if (isNoteOn(head.message) && nextStepDue(head, behind)) return {JackSlot::Kind::Drop, 0};
    return {JackSlot::Kind::Write,
            ahead > static_cast<std::int64_t>(earliest) ? static_cast<std::uint32_t>(ahead) : earliest};
  }

 private:
  static bool isNoteOn(const ShortMessage& message);

  // Whether the step after `head`'s is due by this cycle as well: its slot has then passed by a step's
  // length. Only a short way down the queue is looked at, where the next step's messages are.
  template <typename Behind>
  bool nextStepDue(const JackQueuedMessage& head, Behind& behind) const {
    for (std::size_t i = 1; i <= kStepLookAhead; ++i) {
      const JackQueuedMessage* later = behind(i);
      if (!later) return false;
      if (later->timed && later->dueJackMicros > head.dueJackMicros)
        return slotOf(later->dueJackMicros) < static_cast<std::int64_t>(m_frames);
    }
    return false;
  }

  // The start of this cycle on JACK's clock (microseconds), smoothed.
  double smoothedCycleStart(std::uint32_t cycleFrame, double cycleMicros, float periodMicros,
                            std::uint32_t frames);

  const std::chrono::microseconds m_leeway;
  std::uint32_t m_sampleRate = 0;
  // The smoothed line of cycle starts.
  bool m_lineValid = false;
  std::uint32_t m_lineFrame = 0;
  double m_lineMicros = 0;
  // This cycle's placement.
  std::uint32_t m_frames = 0;
  bool m_clockSound = false;
  double m_startMicros = 0;
  double m_period = 0;
  double m_leewayFrames = 0;
};

}  // namespace tastrel
