#include "app/DetectableAutoRepeat.h"

#include <QGuiApplication>

#if defined(TASTREL_HAVE_XKB)
#include <X11/XKBlib.h>
#endif

namespace tastrel {

bool requestDetectableAutoRepeat() {
#if defined(TASTREL_HAVE_XKB)
  // Qt's X11 connection is an Xlib display over xcb, so the request goes out on the program's own connection.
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

}  // namespace tastrel
