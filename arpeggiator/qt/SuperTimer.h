#pragma once

#include "engine/MidiService.h"

#include <QObject>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace tastrel {

// A periodic timer whose worker thread times the periods against absolute deadlines on the monotonic clock,
// at the highest scheduling priority the system grants, and hands every tick to the thread this object lives
// on (the window's thread) as a posted event, waiting until the tick has run. Posted events are served by
// every event loop of that thread, so ticks go on while a modal box, a menu or a file dialog is open.
//
// Use it from its own thread only. No tick runs after SetEnabled(false) or SetInterval(0) has returned, nor
// after destruction: a tick already posted then is dropped when it arrives.
class TSuperTimer : public QObject {
  Q_OBJECT

 public:
  explicit TSuperTimer(QObject* parent = nullptr);
  ~TSuperTimer() override;

  // Period length in milliseconds; a change applies from the next period. 0 stops the ticks; going from 0 to
  // a length while enabled starts a period counted from that moment.
  void SetInterval(std::uint16_t ms);
  std::uint16_t Interval() const;

  // Switching on starts a period counted from that moment; switching on while on changes nothing.
  void SetEnabled(bool enabled);
  bool Enabled() const;

  // Runs on this object's thread with the tick's due time. What it throws leaves the event handler (for the
  // application's handler to show); the timer goes on with the next period.
  std::function<void(MidiClock::time_point due)> OnTimer;

 protected:
  bool event(QEvent* e) override;

 private:
  void run();
  bool runningLocked() const { return m_enabled && m_interval > 0; }
  void restartLocked();

  mutable std::mutex m_mutex;
  std::condition_variable m_wake;
  // Bumped by every switch-off, restart and by the destructor; a tick of an older generation never runs.
  std::uint64_t m_generation = 0;
  std::uint64_t m_postedSerial = 0;
  std::uint64_t m_doneSerial = 0;
  MidiClock::time_point m_nextDue{};
  bool m_enabled = false;
  bool m_quit = false;
  std::uint16_t m_interval = 1000;
  std::thread m_worker;  // last: started once the state above exists
};

}  // namespace tastrel
