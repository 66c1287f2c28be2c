#pragma once

#include "arpeggiator/StepClock.h"
#include "engine/MidiService.h"

#include <QObject>

#include <cstdint>
#include <functional>

namespace tastrel {

// The step timer of the window: a StepClock whose ticks run on the thread this object lives on (the window's
// thread). The worker hands every tick over as a posted event and waits until the tick has run. Posted events
// are served by every event loop of that thread, so ticks go on while a modal box, a menu or a file dialog is
// open.
//
// The first period counts from switching on, each following one from the moment the timer fired the previous
// tick (its due time) while that tick started within half a period of it, else from the moment it started on
// this object's thread: the grid survives a slow window thread, a late tick is not made up, and ticks never
// come in bursts.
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
  void SetInterval(std::uint16_t ms) { m_clock.SetInterval(ms); }
  std::uint16_t Interval() const { return m_clock.Interval(); }

  // Switching on starts a period counted from that moment; switching on while on changes nothing.
  void SetEnabled(bool enabled) { m_clock.SetEnabled(enabled); }
  bool Enabled() const { return m_clock.Enabled(); }

  // Runs on this object's thread with the tick's due time. What it throws leaves the event handler (for the
  // application's handler to show); the timer goes on with the next period.
  std::function<void(MidiClock::time_point due)> OnTimer;

 protected:
  bool event(QEvent* e) override;

 private:
  StepClock m_clock;  // its worker posts to this object: it is stopped before ~QObject drops what it posted
};

}  // namespace tastrel
