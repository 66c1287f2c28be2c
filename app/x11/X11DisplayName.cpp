// The display name of Qt's Xlib connection, so that the program's own connection goes to the same server.
// Apart from the rest, because Xlib's header defines names (KeyPress, None, Bool) that Qt's use.
#include "app/x11/X11DisplayName.h"

#if defined(TASTREL_HAVE_XCB_XKB)
#include <X11/Xlib.h>
#endif

namespace tastrel {

const char* x11DisplayName(void* display) {
#if defined(TASTREL_HAVE_XCB_XKB)
  return display ? DisplayString(static_cast<Display*>(display)) : nullptr;
#else
  static_cast<void>(display);
  return nullptr;
#endif
}

}  // namespace tastrel
