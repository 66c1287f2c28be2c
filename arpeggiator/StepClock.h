#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "engine/MidiService.h"

namespace tastrel {

// A tick that fell due, as the clock hands it over and takes it back.
struct StepTick {
  std::uint64_t generation = 0;
  std::uint64_t serial = 0;
  MidiClock::time_point due{};
};

// The step timer's clock, without its hand-off to the window thread: a worker thread that sleeps to absolute
// deadlines on the monotonic clock, at the highest scheduling priority the system grants (Windows: time
// critical, with the system timer at 1 ms while it ticks), and hands every tick to the thread that runs it,
// waiting until that thread has run it.
//
// The first period counts from switching on, each following one from the tick's due time while the tick began
// within half a period of it, else from the moment it began: the grid survives a slow receiving thread, a
// late tick is not made up, and ticks never come in bursts.
//
// The receiving thread calls begin() with each tick handed to it and, when that returns true, runs the tick
// and then calls done(), also when running it failed. Use the setters from that thread only: no tick begins
// after SetEnabled(false) or SetInterval(0) has returned, nor after destruction.
class StepClock {
 public:
  // Called on the worker thread with the clock's lock held: passes the tick on to the receiving thread and
  // returns without waiting for anything.
  using HandOff = std::function<void(const StepTick&)>;

  explicit StepClock(HandOff handOff);
  ~StepClock();
  StepClock(const StepClock&) = delete;
  StepClock& operator=(const StepClock&) = delete;

  // Period length in milliseconds; a change applies from the next period. 0 stops the ticks; going from 0 to
  // a length while enabled starts a period counted from that moment.
  void SetInterval(std::uint16_t ms);
  std::uint16_t Interval() const;

  // Switching on starts a period counted from that moment; switching on while on changes nothing.
  void SetEnabled(bool enabled);
  bool Enabled() const;

  // Whether the tick is still to run: false for one handed over before a switch-off, a restart or
  // destruction.
  bool begin(const StepTick& tick);
  // The tick has run: the worker goes on to the next period.
  void done(const StepTick& tick);
  // Takes and drops the clock's lock, after which the receiving thread sees all the worker wrote before its
  // latest hand-off, the message that carried the tick included.
  void syncWithWorker() const { std::lock_guard lock(m_mutex); }

 private:
  void run();
  bool runningLocked() const { return m_enabled && m_interval > 0; }
  void restartLocked();

  HandOff m_handOff;
  mutable std::mutex m_mutex;
  std::condition_variable m_wake;
  // Bumped by every switch-off, restart and by the destructor; a tick of an older generation never runs.
  std::uint64_t m_generation = 0;
  std::uint64_t m_postedSerial = 0;
  std::uint64_t m_doneSerial = 0;
  MidiClock::time_point m_nextDue{};
  MidiClock::time_point m_firedAt{};  // when the latest tick began on the receiving thread
  bool m_enabled = false;
  bool m_quit = false;
  std::uint16_t m_interval = 1000;
  std::thread m_worker;  // last: started once the state above exists
};

}  // namespace tastrel
