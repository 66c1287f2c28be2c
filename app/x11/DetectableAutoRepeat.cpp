#include "app/x11/DetectableAutoRepeat.h"

#include <QGuiApplication>

#include <cstdint>
#include <cstdlib>
#include <memory>

#if defined(TASTREL_HAVE_XKB)
#include <X11/XKBlib.h>
#endif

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

bool requestDetectableAutoRepeatOnQtsConnection() {
#if defined(TASTREL_HAVE_XKB)
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  Display* display = x11 ? x11->display() : nullptr;
  if (!display) return false;
  Bool supported = False;
  const Bool detectable = XkbSetDetectableAutoRepeat(display, True, &supported);
  return supported && detectable;
#else
  return false;
#endif
}

bool requestDetectableAutoRepeatOnOwnConnection(xcb_connection_t* connection) {
#if defined(TASTREL_HAVE_XCB_XKB)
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
#else
  static_cast<void>(connection);
  return false;
#endif
}

}  // namespace tastrel
