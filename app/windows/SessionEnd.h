#pragma once

#include <QAbstractNativeEventFilter>

#include <functional>

namespace tastrel {

// Runs the ordinary exit sequence when Windows ends the session (a logout, a shutdown, a restart), as a
// SIGTERM does on Linux. Windows asks every top-level window with WM_QUERYENDSESSION, which is answered yes,
// then tells it with WM_ENDSESSION, and may end the process as soon as that message's handling returns: so
// `sequence` (notes ended, settings saved, device closed) runs inside it, once, and the event loops are ended
// after it for a process that lives on. The filter takes WM_ENDSESSION from Qt. A session end that is called
// off (WM_ENDSESSION with FALSE) does nothing. Made after the window; the sequence must show nothing that
// waits for the user.
class SessionEnd : public QAbstractNativeEventFilter {
 public:
  explicit SessionEnd(std::function<void()> sequence);
  ~SessionEnd() override;
  SessionEnd(const SessionEnd&) = delete;
  SessionEnd& operator=(const SessionEnd&) = delete;

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

 private:
  std::function<void()> m_sequence;
  bool m_ran = false;
};

}  // namespace tastrel
