#include "arpeggiator/qt/SuperTimer.h"

#include <QCoreApplication>
#include <QEvent>

namespace tastrel {

namespace {

const QEvent::Type kTickEventType = static_cast<QEvent::Type>(QEvent::registerEventType());

class TickEvent : public QEvent {
 public:
  explicit TickEvent(const StepTick& tick) : QEvent(kTickEventType), m_tick(tick) {}
  const StepTick& tick() const { return m_tick; }

 private:
  StepTick m_tick;
};

}  // namespace

TSuperTimer::TSuperTimer(QObject* parent)
    : QObject(parent), m_clock([this](const StepTick& tick) {
        QCoreApplication::postEvent(this, new TickEvent(tick), Qt::HighEventPriority);
      }) {}

// m_clock joins its worker; a tick posted before the join is removed with this object's posted events by
// ~QObject.
TSuperTimer::~TSuperTimer() = default;

bool TSuperTimer::event(QEvent* e) {
  m_clock.syncWithWorker();  // a tick event is made on the worker thread
  if (e->type() != kTickEventType) return QObject::event(e);
  const StepTick& tick = static_cast<const TickEvent*>(e)->tick();
  if (!m_clock.begin(tick)) return true;
  struct DoneMark {
    StepClock& clock;
    const StepTick& tick;
    ~DoneMark() { clock.done(tick); }
  } done{m_clock, tick};
  if (OnTimer) OnTimer(tick.due);
  return true;
}

}  // namespace tastrel
