#include "app/SignalExit.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#endif

namespace tastrel {

#if !defined(_WIN32)
namespace {

constexpr int kExitSignals[] = {SIGTERM, SIGINT, SIGHUP};

int g_pipe[2] = {-1, -1};
volatile std::sig_atomic_t g_signalled = 0;

// Only async-signal-safe calls: write(), and for a second signal the default action.
extern "C" void onExitSignal(int signal) {
  if (g_signalled) {
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    return;
  }
  g_signalled = 1;
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
  errno = saved;
}

bool makePipe(int fds[2]) {
#if defined(__linux__)
  return ::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0;
#else
  if (::pipe(fds) != 0) return false;
  for (int i = 0; i < 2; ++i) {
    ::fcntl(fds[i], F_SETFD, FD_CLOEXEC);
    ::fcntl(fds[i], F_SETFL, ::fcntl(fds[i], F_GETFL) | O_NONBLOCK);
  }
  return true;
#endif
}

}  // namespace

SignalExit::SignalExit(QObject* parent) : QObject(parent) {
  if (g_pipe[0] >= 0 || !makePipe(g_pipe)) return;
  m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
  connect(m_notifier, &QSocketNotifier::activated, this, [this] { wake(); });
  struct sigaction action {};
  action.sa_handler = onExitSignal;
  sigemptyset(&action.sa_mask);
  // While the handler runs the other exit signals wait, so two at once still count as first and second.
  for (const int signal : kExitSignals) sigaddset(&action.sa_mask, signal);
  action.sa_flags = SA_RESTART;
  for (const int signal : kExitSignals) sigaction(signal, &action, nullptr);
}

SignalExit::~SignalExit() {
  if (!m_notifier) return;
  for (const int signal : kExitSignals) std::signal(signal, SIG_DFL);
  delete m_notifier;
  ::close(g_pipe[0]);
  ::close(g_pipe[1]);
  g_pipe[0] = g_pipe[1] = -1;
}

void SignalExit::wake() {
  char bytes[16];
  while (::read(g_pipe[0], bytes, sizeof bytes) > 0) {
  }
  m_requested = true;
  // Ends the main loop and every loop running inside it; the window's exit sequence follows.
  QCoreApplication::exit(0);
}

#else

SignalExit::SignalExit(QObject* parent) : QObject(parent) {}
SignalExit::~SignalExit() = default;
void SignalExit::wake() {}

#endif

}  // namespace tastrel
