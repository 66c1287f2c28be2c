#pragma once

#include <QObject>

class QSocketNotifier;

namespace tastrel {

// Turns SIGTERM, SIGINT and SIGHUP (a logout, `kill`, Ctrl+C in the terminal, the terminal closing) into the
// ordinary exit: the handler only writes a byte into a pipe, and the window thread, woken by it, ends every
// running event loop (a dialog's or a message box's too) so that the window's exit sequence runs as after
// Exit and the program ends with status 0. Further such signals while the exit runs are ignored (a logout
// sends SIGTERM and SIGHUP at once) until the exit has taken more than 5 s; one after that ends the program
// at once. One per process, made after the application object; elsewhere than POSIX it does nothing.
class SignalExit : public QObject {
 public:
  explicit SignalExit(QObject* parent = nullptr);
  ~SignalExit() override;
  SignalExit(const SignalExit&) = delete;
  SignalExit& operator=(const SignalExit&) = delete;

  // Whether a signal has asked for the exit: one that came before the event loop ran ends it at once.
  bool requested() const { return m_requested; }
  // The exit sequence begins now (unless a signal began it earlier): the time a further signal waits from.
  static void exitBegins();

 private:
  void wake();

  QSocketNotifier* m_notifier = nullptr;
  bool m_requested = false;
};

}  // namespace tastrel
