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

bool SessionEnd::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
  if (eventType != "windows_generic_MSG") return false;
  const MSG& msg = *static_cast<const MSG*>(message);
  // WM_QUERYENDSESSION goes on to Qt, which answers yes. Every top-level window of the program gets
  // WM_ENDSESSION, Qt's hidden ones too: the first one runs the sequence.
  if (msg.message != WM_ENDSESSION || msg.wParam == FALSE || m_ran) return false;
  m_ran = true;
  m_sequence();
  // Qt's own handling of the message follows; it ends the event loops as well.
  QCoreApplication::exit(0);
  return false;
}

}  // namespace tastrel
