#pragma once

#include <QObject>

#include <cstdint>
#include <memory>

#include "app/EarlyKeys.h"
#include "app/KeyPreview.h"

class QSocketNotifier;
class QWindow;

namespace tastrel {

// What the key preview takes from X11: Qt's connection is asked for detectable auto-repeat (a held key then
// repeats as presses alone, so that every release is real), and where the server agrees, the window's keys
// come early too, from a connection of the program's own (X11KeyTap). Elsewhere: releases as Qt marks them
// and no early keys.
KeyPreview::Platform x11KeyPlatform();

// Where the program runs on X11: a connection of its own to the X server, which selects the key presses and
// releases of one top-level window and is read on the window thread as soon as the server writes to it.
// Qt's own connection is read by Qt's reader thread, which then wakes the window thread: a key event reaches
// the window that way one thread wake-up later, and after Qt's key handling. The server sends both
// connections the same events, with the same time stamps and key codes, in the same order.
class X11KeyTap : public QObject {
 public:
  // Null where the program does not run on X11, and where the X server does not agree to send this
  // connection a held key's repeats as presses alone (detectable auto-repeat): then every release it sends
  // is real, as on Qt's connection.
  static std::unique_ptr<X11KeyTap> start(QWindow& window, EarlyKeyListener& listener);
  ~X11KeyTap() override;
  X11KeyTap(const X11KeyTap&) = delete;
  X11KeyTap& operator=(const X11KeyTap&) = delete;

 private:
  struct Connection;
  X11KeyTap(std::unique_ptr<Connection> connection, std::uint32_t window, EarlyKeyListener& listener);
  void readEvents();

  std::unique_ptr<Connection> m_connection;
  std::uint32_t m_window;
  EarlyKeyListener& m_listener;
  QSocketNotifier* m_notifier = nullptr;
};

}  // namespace tastrel
