#pragma once

#include <QObject>

#include <cstdint>
#include <memory>
#include <string>

#include "app/AnyWindowKeys.h"

class QSocketNotifier;

namespace tastrel {

// Where the program runs on X11: the raw key events of every keyboard (XInput 2's XI_RawKeyPress and
// XI_RawKeyRelease on the root window), on a connection of the program's own, read on the window thread.
// Raw events take no key from the window that has the focus, and a held key's auto-repeat sends none. They
// carry no modifier state: the modifiers are followed from the raw presses and releases of the keys the
// server's modifier map names.
class XInputRawKeys : public QObject, public AnyWindowKeys {
 public:
  // Null, with `why` set, where there is no X server, or it has no XInput 2.
  static std::unique_ptr<XInputRawKeys> start(Sink sink, std::string& why);
  ~XInputRawKeys() override;
  XInputRawKeys(const XInputRawKeys&) = delete;
  XInputRawKeys& operator=(const XInputRawKeys&) = delete;

 private:
  struct Connection;
  XInputRawKeys(std::unique_ptr<Connection> connection, Sink sink);
  void readEvents();
  void readModifierMap();
  std::uint16_t codeOf(std::uint8_t keycode);

  std::unique_ptr<Connection> m_connection;
  Sink m_sink;
  QSocketNotifier* m_notifier = nullptr;
  std::uint8_t m_modifierOf[256] = {};  // X's modifier bits each keycode sets while down
  std::uint8_t m_down[256] = {};        // the keycodes down, as the raw events said
  std::uint16_t m_numLockMask = 0;
};

}  // namespace tastrel
