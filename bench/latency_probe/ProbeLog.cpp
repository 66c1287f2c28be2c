// The recorder of the benchmark build's marks (engine/LatencyProbe.h), and two marks Qt gives no place for:
// the X event's arrival on Qt's reader thread (its calls of libxcb's event functions, which this
// executable interposes) and the window thread's first look at it (a native event filter).
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>
#include <atomic>
#include <cstdlib>

#include "bench/latency_probe/ProbeLog.h"
#include "engine/LatencyProbe.h"

namespace tastrel::latency_probe {

namespace {

Log* openLog() {
  const char* path = std::getenv(kLogVariable);
  if (!path) return nullptr;
  const int fd = ::open(path, O_RDWR);
  if (fd < 0) return nullptr;
  void* mapped = ::mmap(nullptr, sizeof(Log), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  return mapped == MAP_FAILED ? nullptr : static_cast<Log*>(mapped);
}

Log* const g_log = openLog();
std::atomic<int> g_ownConnection{-1};

bool isKeyPress(const xcb_generic_event_t* event) {
  return event && (event->response_type & 0x7F) == XCB_KEY_PRESS;
}

class WindowThreadFilter : public QAbstractNativeEventFilter {
 public:
  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type == "xcb_generic_event_t" && isKeyPress(static_cast<const xcb_generic_event_t*>(message)))
      mark(Point::WindowThread);
    return false;
  }
};

void installWindowThreadFilter() {
  static WindowThreadFilter filter;
  QCoreApplication::instance()->installNativeEventFilter(&filter);
}

template <typename Function>
Function real(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

void watchOwnConnection(int fd) noexcept {
  g_ownConnection.store(fd, std::memory_order_relaxed);
}

bool ownConnectionReady(const struct pollfd* fds, nfds_t count) {
  const int own = g_ownConnection.load(std::memory_order_relaxed);
  for (nfds_t i = 0; i < count; ++i)
    if (own >= 0 && fds[i].fd == own && (fds[i].revents & POLLIN)) return true;
  return false;
}

void mark(Point point) noexcept {
  if (!g_log) return;
  const std::int64_t now = probeNow();
  const std::uint64_t index = g_log->count.fetch_add(1, std::memory_order_relaxed);
  if (index >= kLogCapacity) return;
  Record& record = g_log->records[index];
  record.nanos = now;
  record.point.store(static_cast<std::uint32_t>(point), std::memory_order_release);
}

}  // namespace tastrel::latency_probe

namespace {
void installProbeFilter() {
  tastrel::latency_probe::installWindowThreadFilter();
}
}  // namespace
Q_COREAPP_STARTUP_FUNCTION(installProbeFilter)

// Qt's reader thread takes every event through these (qxcbeventqueue.cpp); the program's own connection
// (app/x11/X11KeyTap) reads with xcb_poll_for_event and marks itself.
extern "C" xcb_generic_event_t* xcb_wait_for_event(xcb_connection_t* connection) {
  using Function = xcb_generic_event_t* (*)(xcb_connection_t*);
  static const auto next = tastrel::latency_probe::real<Function>("xcb_wait_for_event");
  xcb_generic_event_t* event = next(connection);
  if (tastrel::latency_probe::isKeyPress(event)) TASTREL_LATENCY_MARK(XEventRead);
  return event;
}

extern "C" xcb_generic_event_t* xcb_poll_for_queued_event(xcb_connection_t* connection) {
  using Function = xcb_generic_event_t* (*)(xcb_connection_t*);
  static const auto next = tastrel::latency_probe::real<Function>("xcb_poll_for_queued_event");
  xcb_generic_event_t* event = next(connection);
  if (tastrel::latency_probe::isKeyPress(event)) TASTREL_LATENCY_MARK(XEventRead);
  return event;
}

// The window thread sleeps in poll() (GLib's main loop) until a file it watches is ready: marked when it
// returns with the program's own X connection readable. Qt's reader thread sleeps in libxcb, which polls too,
// so only the process's main thread counts.
extern "C" int poll(struct pollfd* fds, nfds_t count, int timeout) {
  using Function = int (*)(struct pollfd*, nfds_t, int);
  static const auto next = tastrel::latency_probe::real<Function>("poll");
  const int ready = next(fds, count, timeout);
  if (ready > 0 && ::gettid() == ::getpid() && tastrel::latency_probe::ownConnectionReady(fds, count))
    TASTREL_LATENCY_MARK(WindowThreadWake);
  return ready;
}
