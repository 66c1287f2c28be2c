#include "app/x11/X11KeyTap.h"

#include <QGuiApplication>
#include <QSocketNotifier>
#include <QWindow>

#include <cstdlib>
#include <memory>
#include <utility>

#include "app/x11/DetectableAutoRepeat.h"
#include "app/x11/X11DisplayName.h"
#include "engine/LatencyProbe.h"
#include "keys/qt/KeyTranslation.h"

#if defined(TASTREL_HAVE_XCB_XKB)
#include <xcb/xcb.h>
#endif

namespace tastrel {

KeyPreview::Platform x11KeyPlatform() {
  KeyPreview::Platform platform;
  if (!requestDetectableAutoRepeatOnQtsConnection()) return platform;
  platform.releases = KeyPreview::RepeatedReleases::Real;
#if defined(TASTREL_LATENCY_PROBE)
  // The benchmark build measures Qt's way alone too (bench/latency_probe/ProbeLog.h).
  if (std::getenv("TASTREL_LATENCY_PROBE_QT_WAY_ONLY")) return platform;
#endif
  platform.early = [](QWindow& window, EarlyKeyListener& listener) -> std::unique_ptr<QObject> {
    return X11KeyTap::start(window, listener);
  };
  return platform;
}

#if defined(TASTREL_HAVE_XCB_XKB)

struct X11KeyTap::Connection {
  xcb_connection_t* xcb = nullptr;
  ~Connection() {
    if (xcb) xcb_disconnect(xcb);
  }
};

std::unique_ptr<X11KeyTap> X11KeyTap::start(QWindow& window, EarlyKeyListener& listener) {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (!x11 || !x11->connection()) return nullptr;
  // The server Qt's connection went to: the name Qt opened its display with, else DISPLAY's.
  const char* name = x11DisplayName(x11->display());
  auto connection = std::make_unique<Connection>();
  connection->xcb = xcb_connect(name, nullptr);
  if (xcb_connection_has_error(connection->xcb)) return nullptr;
  const auto id = static_cast<xcb_window_t>(window.winId());
  // Event masks are each connection's own: this selection leaves Qt's as it is. A window of another
  // server (a connection that went elsewhere) refuses it.
  const std::uint32_t mask = XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE;
  if (xcb_generic_error_t* error = xcb_request_check(
          connection->xcb,
          xcb_change_window_attributes_checked(connection->xcb, id, XCB_CW_EVENT_MASK, &mask))) {
    std::free(error);
    return nullptr;
  }
  if (!requestDetectableAutoRepeatOnOwnConnection(connection->xcb)) return nullptr;
  return std::unique_ptr<X11KeyTap>(new X11KeyTap(std::move(connection), id, listener));
}

X11KeyTap::X11KeyTap(std::unique_ptr<Connection> connection, std::uint32_t window, EarlyKeyListener& listener)
    : m_connection(std::move(connection)), m_window(window), m_listener(listener) {
  m_notifier = new QSocketNotifier(xcb_get_file_descriptor(m_connection->xcb), QSocketNotifier::Read, this);
#if defined(TASTREL_LATENCY_PROBE)
  latency_probe::watchOwnConnection(xcb_get_file_descriptor(m_connection->xcb));
#endif
  connect(m_notifier, &QSocketNotifier::activated, this, [this] { readEvents(); });
  // Whatever the server sent before the notifier watched.
  readEvents();
}

X11KeyTap::~X11KeyTap() = default;

void X11KeyTap::readEvents() {
  while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection->xcb)) {
    const std::uint8_t type = event->response_type & 0x7F;
    if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
      const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event);
      if (key->event == m_window) {
        if (type == XCB_KEY_PRESS) TASTREL_LATENCY_MARK(OwnConnectionRead);
        m_listener.earlyKey(
            EarlyKey{type == XCB_KEY_PRESS, key->time, key->detail, shiftStateOfX11State(key->state)});
      }
    }
    std::free(event);
  }
  // A connection the server has closed has nothing more to say; Qt's own goes on.
  if (xcb_connection_has_error(m_connection->xcb)) m_notifier->setEnabled(false);
}

#else

struct X11KeyTap::Connection {};

std::unique_ptr<X11KeyTap> X11KeyTap::start(QWindow&, EarlyKeyListener&) {
  return nullptr;
}

X11KeyTap::~X11KeyTap() = default;

void X11KeyTap::readEvents() {}

#endif

}  // namespace tastrel
