#include "arpeggiator/qt/SuperTimer.h"

#include <QCoreApplication>
#include <QEvent>

#if defined(_WIN32)
#include <windows.h>
// after windows.h
#include <timeapi.h>
#else
#include <pthread.h>
#include <sched.h>
#endif

namespace tastrel {

namespace {

const QEvent::Type kTickEventType = static_cast<QEvent::Type>(QEvent::registerEventType());

class TickEvent : public QEvent {
 public:
  TickEvent(std::uint64_t generation, std::uint64_t serial, MidiClock::time_point due)
      : QEvent(kTickEventType), m_generation(generation), m_serial(serial), m_due(due) {}
  std::uint64_t generation() const { return m_generation; }
  std::uint64_t serial() const { return m_serial; }
  MidiClock::time_point due() const { return m_due; }

 private:
  std::uint64_t m_generation;
  std::uint64_t m_serial;
  MidiClock::time_point m_due;
};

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

}  // namespace

TSuperTimer::TSuperTimer(QObject* parent) : QObject(parent), m_worker([this] { run(); }) {}

TSuperTimer::~TSuperTimer() {
  {
    std::lock_guard lock(m_mutex);
    m_quit = true;
    ++m_generation;
  }
  m_wake.notify_all();
  m_worker.join();
  // A tick posted before the join is removed with this object's posted events by ~QObject.
}

void TSuperTimer::SetInterval(std::uint16_t ms) {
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

std::uint16_t TSuperTimer::Interval() const {
  std::lock_guard lock(m_mutex);
  return m_interval;
}

void TSuperTimer::SetEnabled(bool enabled) {
  {
    std::lock_guard lock(m_mutex);
    if (enabled == m_enabled) return;
    m_enabled = enabled;
    restartLocked();
  }
  m_wake.notify_all();
}

bool TSuperTimer::Enabled() const {
  std::lock_guard lock(m_mutex);
  return m_enabled;
}

void TSuperTimer::restartLocked() {
  ++m_generation;
  m_nextDue = MidiClock::now() + std::chrono::milliseconds(m_interval);
}

void TSuperTimer::run() {
  raisePriority();
#if defined(_WIN32)
  // The system's timer resolution is about 15.6 ms unless asked for 1 ms while the worker runs.
  timeBeginPeriod(1);
  struct ResolutionGuard {
    ~ResolutionGuard() { timeEndPeriod(1); }
  } resolution;
#endif
  std::unique_lock lock(m_mutex);
  while (!m_quit) {
    if (!runningLocked()) {
      const std::uint64_t idle = m_generation;
      m_wake.wait(lock, [&] { return m_quit || m_generation != idle; });
      continue;
    }
    const std::uint64_t generation = m_generation;
    const MidiClock::time_point due = m_nextDue;
    const auto changed = [&] { return m_quit || m_generation != generation; };
    if (m_wake.wait_until(lock, due, changed)) continue;

    const std::uint64_t serial = ++m_postedSerial;
    // Made under the lock that event() takes before reading it: the hand-off through Qt's queue then needs
    // no ordering of its own (ThreadSanitizer sees this lock, not Qt's internal one).
    auto* tick = new TickEvent(generation, serial, due);
    lock.unlock();
    QCoreApplication::postEvent(this, tick, Qt::HighEventPriority);
    lock.lock();
    m_wake.wait(lock, [&] { return changed() || m_doneSerial >= serial; });
    if (changed()) continue;

    // A tick that ran within half a period of its due time keeps the step grid: the next period counts from
    // the moment the timer fired it, so the window thread's lateness never shifts the steps (the MIDI service
    // places each step at its due time). A tick held up longer is not made up: the next period counts from
    // the moment it ran, so two ticks never come less than half a period apart.
    const auto period = std::chrono::milliseconds(m_interval);
    m_nextDue = m_firedAt - due < period / 2 ? due + period : m_firedAt + period;
  }
}

bool TSuperTimer::event(QEvent* e) {
  std::unique_lock lock(m_mutex);
  if (e->type() != kTickEventType) {
    lock.unlock();
    return QObject::event(e);
  }
  const auto* tick = static_cast<const TickEvent*>(e);
  if (tick->generation() != m_generation) return true;  // switched off or restarted since it was posted
  m_firedAt = MidiClock::now();
  lock.unlock();
  struct DoneMark {
    TSuperTimer& timer;
    std::uint64_t serial;
    ~DoneMark() {
      {
        std::lock_guard lock(timer.m_mutex);
        if (serial > timer.m_doneSerial) timer.m_doneSerial = serial;
      }
      timer.m_wake.notify_all();
    }
  } done{*this, tick->serial()};
  if (OnTimer) OnTimer(tick->due());
  return true;
}

}  // namespace tastrel
