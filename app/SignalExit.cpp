#include "app/SignalExit.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>

#include <time.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#endif

namespace tastrel {

#if !defined(_WIN32)
namespace {

constexpr int kExitSignals[] = {SIGTERM, SIGINT, SIGHUP};
// How long an exit may take before a further signal ends the program at once (nanoseconds).
constexpr std::int64_t kExitPatience = 5'000'000'000;

int g_pipe[2] = {-1, -1};
volatile std::sig_atomic_t g_signalled = 0;
// When the exit began on the monotonic clock (ns), 0 before; set by the first signal or by exitBegins().
std::atomic<std::int64_t> g_exitSince{0};
static_assert(std::atomic<std::int64_t>::is_always_lock_free, "the signal handler reads it");

// clock_gettime() is async-signal-safe.
std::int64_t monotonicNanoseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The exit began now, unless it began before; returns when it began.
std::int64_t markExitBegun(std::int64_t now) {
  std::int64_t since = 0;
  if (g_exitSince.compare_exchange_strong(since, now)) return now;
  return since;
}

// Only async-signal-safe calls: clock_gettime(), write(), and for a signal that comes after the exit has
// taken too long the default action. A signal while the exit is young is ignored: a logout sends SIGTERM
// and SIGHUP at once, and neither may cut short the exit that the first one began.
extern "C" void onExitSignal(int signal) {
  const int saved = errno;
  const std::int64_t now = monotonicNanoseconds();
  if (now - markExitBegun(now) > kExitPatience) {
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    errno = saved;
    return;
  }
  if (!g_signalled) {
    g_signalled = 1;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
  }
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

void SignalExit::exitBegins() {
  markExitBegun(monotonicNanoseconds());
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
void SignalExit::exitBegins() {}
void SignalExit::wake() {}

#endif

}  // namespace tastrel
