#include "arpeggiator/StepClock.h"

#include <chrono>
#include <utility>

#if defined(_WIN32)
#include <windows.h>
// after windows.h
#include <mmsystem.h>
#else
#include <pthread.h>
#include <sched.h>
#endif

namespace tastrel {

namespace {

// The highest priority the system grants; a refusal (a normal user under Linux) leaves the thread as it was.
void raisePriority() {
#if defined(_WIN32)
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
#else
  sched_param param{};
  param.sched_priority = sched_get_priority_max(SCHED_FIFO);
  pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
#endif
}

// Windows wakes a sleeping thread on its timer interrupt, about every 15.6 ms unless a program asks for 1 ms;
// the clock asks only while it ticks, since a fast system timer costs the whole machine power.
class TimerResolution {
 public:
  ~TimerResolution() { release(); }
  void hold() {
#if defined(_WIN32)
    if (!m_held) m_held = timeBeginPeriod(kPeriodMs) == TIMERR_NOERROR;
#endif
  }
  void release() {
#if defined(_WIN32)
    if (m_held) timeEndPeriod(kPeriodMs);
#endif
    m_held = false;
  }

 private:
#if defined(_WIN32)
  static constexpr UINT kPeriodMs = 1;
#endif
  bool m_held = false;
};

// Sleeps the worker to a deadline. A condition variable's timed wait comes about a millisecond late on
// Windows (the C++ library waits in whole milliseconds, rounded up): there the wait ends a little early and a
// high-resolution waitable timer sleeps the rest. Elsewhere the condition variable's wait is precise.
class DeadlineSleep {
 public:
#if defined(_WIN32)
  // Within this of the deadline the waitable timer takes over; a change of state in that stretch is seen
  // after it.
  static constexpr auto kFinalStretch = std::chrono::milliseconds(3);

  // Windows 10 1803 and later have the high-resolution timer (the flag is newer than MinGW's headers);
  // before, an ordinary one, at the 1 ms timer period that TimerResolution asks for.
  DeadlineSleep() {
    constexpr DWORD kHighResolution = 0x00000002;  // CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
    m_timer = CreateWaitableTimerExW(nullptr, nullptr, kHighResolution, TIMER_ALL_ACCESS);
    if (!m_timer) m_timer = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
  }
  ~DeadlineSleep() {
    if (m_timer) CloseHandle(m_timer);
  }
  DeadlineSleep(const DeadlineSleep&) = delete;
  DeadlineSleep& operator=(const DeadlineSleep&) = delete;

  // The moment until which to wait on the condition variable.
  MidiClock::time_point waitUntil(MidiClock::time_point deadline) const {
    return m_timer ? deadline - kFinalStretch : deadline;
  }
  // Sleeps from there to the deadline itself, never waking before it.
  void finish(MidiClock::time_point deadline) {
    using Units = std::chrono::duration<LONGLONG, std::ratio<1, 10'000'000>>;  // the timer's 100 ns
    for (auto now = MidiClock::now(); m_timer && now < deadline; now = MidiClock::now()) {
      LARGE_INTEGER due;
      due.QuadPart = -std::chrono::ceil<Units>(deadline - now).count();  // negative: relative to now
      if (SetWaitableTimer(m_timer, &due, 0, nullptr, nullptr, FALSE)) {
        WaitForSingleObject(m_timer, INFINITE);
      } else {
        Sleep(0);  // gives up the rest of the time slice
      }
    }
  }

 private:
  HANDLE m_timer = nullptr;
#else
  MidiClock::time_point waitUntil(MidiClock::time_point deadline) const {
    return deadline;
  }
  void finish(MidiClock::time_point) {}
#endif
};

}  // namespace

StepClock::StepClock(HandOff handOff) : m_handOff(std::move(handOff)), m_worker([this] { run(); }) {}

StepClock::~StepClock() {
  {
    std::lock_guard lock(m_mutex);
    m_quit = true;
    ++m_generation;
  }
  m_wake.notify_all();
  m_worker.join();
}

void StepClock::SetInterval(std::uint16_t ms) {
  {
    std::lock_guard lock(m_mutex);
    if (ms == m_interval) return;
    const bool wasRunning = runningLocked();
    m_interval = ms;
    if (wasRunning == runningLocked()) return;  // a new length waits for the next period
    restartLocked();
  }
  m_wake.notify_all();
}

std::uint16_t StepClock::Interval() const {
  std::lock_guard lock(m_mutex);
  return m_interval;
}

void StepClock::SetEnabled(bool enabled) {
  {
    std::lock_guard lock(m_mutex);
    if (enabled == m_enabled) return;
    m_enabled = enabled;
    restartLocked();
  }
  m_wake.notify_all();
}

bool StepClock::Enabled() const {
  std::lock_guard lock(m_mutex);
  return m_enabled;
}

void StepClock::restartLocked() {
  ++m_generation;
  m_nextDue = MidiClock::now() + std::chrono::milliseconds(m_interval);
}

bool StepClock::begin(const StepTick& tick) {
  std::lock_guard lock(m_mutex);
  if (tick.generation != m_generation) return false;  // switched off or restarted since it was handed over
  m_firedAt = MidiClock::now();
  return true;
}

void StepClock::done(const StepTick& tick) {
  {
    std::lock_guard lock(m_mutex);
    if (tick.serial > m_doneSerial) m_doneSerial = tick.serial;
  }
  m_wake.notify_all();
}

void StepClock::run() {
  raisePriority();
  TimerResolution resolution;
  DeadlineSleep sleep;
  std::unique_lock lock(m_mutex);
  while (!m_quit) {
    if (!runningLocked()) {
      resolution.release();
      const std::uint64_t idle = m_generation;
      m_wake.wait(lock, [&] { return m_quit || m_generation != idle; });
      continue;
    }
    resolution.hold();
    const std::uint64_t generation = m_generation;
    const MidiClock::time_point due = m_nextDue;
    const auto changed = [&] { return m_quit || m_generation != generation; };
    if (m_wake.wait_until(lock, sleep.waitUntil(due), changed)) continue;
    lock.unlock();
    sleep.finish(due);
    lock.lock();
    if (changed()) continue;

    const StepTick tick{generation, ++m_postedSerial, due};
    // Under the lock that begin() takes before the tick is read: the receiving thread then sees the tick as
    // it was made, whatever the hand-off's own ordering (ThreadSanitizer sees this lock, not Qt's).
    m_handOff(tick);
    m_wake.wait(lock, [&] { return changed() || m_doneSerial >= tick.serial; });
    if (changed()) continue;

    // A tick that began within half a period of its due time keeps the step grid: the next period counts from
    // its due time, so the receiving thread's lateness never shifts the steps (the MIDI service places each
    // step at its due time). A tick held up longer is not made up: the next period counts from the moment it
    // began, so two ticks never come less than half a period apart.
    const auto period = std::chrono::milliseconds(m_interval);
    m_nextDue = m_firedAt - due < period / 2 ? due + period : m_firedAt + period;
  }
}

}  // namespace tastrel
