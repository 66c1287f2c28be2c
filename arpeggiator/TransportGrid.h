#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace tastrel {

// Where a session's transport stands at the start of a cycle of its audio server, as its transport reports
// it: rolling or not, the frame, the server's clock at that frame, and the bar, beat and tempo when a
// timebase master gives them.
struct TransportPosition {
  bool rolling = false;
  bool starting = false;          // about to roll (after a start or a relocation): the frame stands still
  std::uint32_t rate = 0;         // frames a second
  double microsPerFrame = 0;      // a frame's length on the server's clock as measured; 0: 1e6 / rate
  std::uint64_t frame = 0;        // the transport's frame
  std::uint64_t cycleMicros = 0;  // the server's clock (microseconds) at that frame
  bool bbt = false;               // the fields below are given
  std::int32_t bar = 1;           // from 1
  std::int32_t beat = 1;          // from 1
  double tick = 0;                // from 0, within the beat
  double ticksPerBeat = 0;
  double beatsPerBar = 0;
  double beatType = 0;  // 4 for quarter-note beats
  double beatsPerMinute = 0;
};

// A session's transport, read by the window's thread.
class TransportSource {
 public:
  virtual ~TransportSource() = default;
  // The transport of now; nothing when it cannot be reached (no server), or when busy() says it was not
  // read this time.
  virtual std::optional<TransportPosition> query() = 0;
  // Whether the last query() gave nothing only because the reader was busy for a moment (its client being
  // looked after): the transport is still there, ask again soon.
  virtual bool busy() const { return false; }
  // The server's clock now, in microseconds, and its offset from MidiClock (server clock minus MidiClock).
  virtual std::uint64_t nowMicros() = 0;
  virtual std::chrono::nanoseconds clockOffset() = 0;
};

// The sixteenth notes of a transport position: numbered from the transport's start, so that sixteenth 0
// of each bar is the arpeggiator's step 1. The tempo and the metre are the timebase master's when it gives
// them, else `ownBeatsPerMinute` in 4/4 over the transport's frame.
class TransportGrid {
 public:
  static std::optional<TransportGrid> of(const TransportPosition& position, double ownBeatsPerMinute);

  // The sixteenth (with its fraction) at the server's time `micros`, and the time of sixteenth `n`.
  double sixteenthAt(std::uint64_t micros) const;
  std::uint64_t microsOf(std::int64_t n) const;
  double microsPerSixteenth() const { return m_microsPerSixteenth; }
  // The step 1..16 that sixteenth `n` sounds: step 1 on the first sixteenth of every bar; bars longer than
  // sixteen sixteenths start the pattern again after sixteen.
  int stepOf(std::int64_t n) const;

 private:
  double m_sixteenthAtCycle = 0;
  std::uint64_t m_cycleMicros = 0;
  double m_microsPerSixteenth = 0;
  std::int64_t m_sixteenthsPerBar = 16;
};

}  // namespace tastrel
