#include "app/windows/SessionEnd.h"

#include <QByteArray>
#include <QCoreApplication>

#include <utility>

#include <windows.h>

namespace tastrel {

SessionEnd::SessionEnd(std::function<void()> sequence) : m_sequence(std::move(sequence)) {
  QCoreApplication::instance()->installNativeEventFilter(this);
}

SessionEnd::~SessionEnd() {
  if (QCoreApplication* application = QCoreApplication::instance())
    application->removeNativeEventFilter(this);
}

bool SessionEnd::nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) {
  if (eventType != "windows_generic_MSG") return false;
  const MSG& msg = *static_cast<const MSG*>(message);
  // WM_QUERYENDSESSION goes on to Qt, which answers yes.
  if (msg.message != WM_ENDSESSION || msg.wParam == FALSE) return false;
  // Every top-level window of the program gets WM_ENDSESSION, Qt's hidden ones too: the first one runs the
  // sequence. None goes on to Qt, whose own handling closes every window first, which costs seconds under
  // wine while Windows waits: the event loops' end is all that is left to do.
  if (!m_ran) {
    m_ran = true;
    m_sequence();
    QCoreApplication::exit(0);
  }
  if (result) *result = 0;
  return true;
}

}  // namespace tastrel
