#include "app/X11KeyTap.h"

#include <QGuiApplication>
#include <QSocketNotifier>
#include <QWindow>

#include <cstdlib>
#include <memory>

#include "app/X11DisplayName.h"
#include "engine/LatencyProbe.h"

#if defined(TASTREL_HAVE_XCB_XKB)
#include <xcb/xcb.h>
// xkb.h names a structure field "explicit", a C++ keyword.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wkeyword-macro"
#endif
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
#endif

namespace tastrel {

#if defined(TASTREL_HAVE_XCB_XKB)

struct X11KeyTap::Connection {
  xcb_connection_t* xcb = nullptr;
  ~Connection() {
    if (xcb) xcb_disconnect(xcb);
  }
};

namespace {

// Asks the server to send this connection a held key's repeats as presses alone (the flag is each
// connection's own; app/DetectableAutoRepeat asks for it on Qt's). Whether the server agreed.
bool requestDetectableAutoRepeat(xcb_connection_t* connection) {
  const auto freeReply = [](void* reply) { std::free(reply); };
  const std::unique_ptr<xcb_xkb_use_extension_reply_t, decltype(freeReply)> extension(
      xcb_xkb_use_extension_reply(
          connection, xcb_xkb_use_extension(connection, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION),
          nullptr),
      freeReply);
  if (!extension || !extension->supported) return false;
  const std::uint32_t flag = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
  const std::unique_ptr<xcb_xkb_per_client_flags_reply_t, decltype(freeReply)> flags(
      xcb_xkb_per_client_flags_reply(
          connection, xcb_xkb_per_client_flags(connection, XCB_XKB_ID_USE_CORE_KBD, flag, flag, 0, 0, 0),
          nullptr),
      freeReply);
  return flags && (flags->supported & flag) && (flags->value & flag);
}

}  // namespace

std::unique_ptr<X11KeyTap> X11KeyTap::start(QWindow& window, Listener& listener) {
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
  if (!requestDetectableAutoRepeat(connection->xcb)) return nullptr;
  return std::unique_ptr<X11KeyTap>(new X11KeyTap(std::move(connection), id, listener));
}

X11KeyTap::X11KeyTap(std::unique_ptr<Connection> connection, std::uint32_t window, Listener& listener)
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
        m_listener.tappedKey(Key{type == XCB_KEY_PRESS, key->time, key->detail, key->state});
      }
    }
    std::free(event);
  }
  // A connection the server has closed has nothing more to say; Qt's own goes on.
  if (xcb_connection_has_error(m_connection->xcb)) m_notifier->setEnabled(false);
}

#else

struct X11KeyTap::Connection {};

std::unique_ptr<X11KeyTap> X11KeyTap::start(QWindow&, Listener&) {
  return nullptr;
}

X11KeyTap::~X11KeyTap() = default;

void X11KeyTap::readEvents() {}

#endif

}  // namespace tastrel
