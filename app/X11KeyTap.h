#pragma once

#include <QObject>

#include <cstdint>
#include <memory>

class QSocketNotifier;
class QWindow;

namespace tastrel {

// Where the program runs on X11: a connection of its own to the X server, which selects the key presses and
// releases of one top-level window and is read on the window thread as soon as the server writes to it.
// Qt's own connection is read by Qt's reader thread, which then wakes the window thread: a key event reaches
// the window that way one thread wake-up later, and after Qt's key handling. The server sends both
// connections the same events, with the same time stamps and key codes, in the same order.
class X11KeyTap : public QObject {
 public:
  // A key press or release of the window: the server's time stamp (ms), the X keycode and the modifier state
  // just before the event (X's state bits).
  struct Key {
    bool press;
    std::uint32_t time;
    std::uint8_t keycode;
    std::uint16_t state;
  };
  class Listener {
   public:
    virtual void tappedKey(const Key& key) = 0;

   protected:
    ~Listener() = default;
  };

  // Null where the program does not run on X11, and where the X server does not agree to send this
  // connection a held key's repeats as presses alone (detectable auto-repeat): then every release it sends
  // is real, as on Qt's connection.
  static std::unique_ptr<X11KeyTap> start(QWindow& window, Listener& listener);
  ~X11KeyTap() override;
  X11KeyTap(const X11KeyTap&) = delete;
  X11KeyTap& operator=(const X11KeyTap&) = delete;

  // X's modifier bits of Key::state.
  static constexpr std::uint16_t kShiftMask = 1 << 0;
  static constexpr std::uint16_t kControlMask = 1 << 2;
  static constexpr std::uint16_t kAltMask = 1 << 3;  // Mod1, where every standard keymap puts Alt

 private:
  struct Connection;
  X11KeyTap(std::unique_ptr<Connection> connection, std::uint32_t window, Listener& listener);
  void readEvents();

  std::unique_ptr<Connection> m_connection;
  std::uint32_t m_window;
  Listener& m_listener;
  QSocketNotifier* m_notifier = nullptr;
};

}  // namespace tastrel
