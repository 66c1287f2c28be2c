#include "app/x11/X11WindowEvents.h"

#if defined(TASTREL_HAVE_XCB_XKB)
#include <xcb/xcb.h>
#endif

namespace tastrel {

bool isX11DestroyNotifyOf(const QByteArray& eventType, const void* message, std::uintptr_t windowId) {
#if defined(TASTREL_HAVE_XCB_XKB)
  if (eventType != "xcb_generic_event_t") return false;
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  constexpr std::uint8_t kSentMark = 0x80;
  if ((event->response_type & ~kSentMark) != XCB_DESTROY_NOTIFY) return false;
  return static_cast<const xcb_destroy_notify_event_t*>(message)->window == windowId;
#else
  (void)eventType;
  (void)message;
  (void)windowId;
  return false;
#endif
}

}  // namespace tastrel
