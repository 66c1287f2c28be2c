#pragma once

#include <string>

typedef struct _XDisplay Display;

// Keys typed into the real program: one interface, with XTest on X11 (here) and a virtual keyboard on Wayland
// (tests/support/wayland). Keys are X keycodes, as the program reads them (Qt's native scan code).
namespace tastrel::test {

// Linux evdev key codes (linux/input-event-codes.h) are X keycodes less 8.
constexpr unsigned xKeycode(unsigned evdevCode) {
  return evdevCode + 8;
}

class Typist {
 public:
  virtual ~Typist() = default;
  // A press or release of the X keycode; it has left this process when the call returns.
  virtual void key(unsigned keycode, bool down) = 0;

  void press(unsigned keycode) { key(keycode, true); }
  void release(unsigned keycode) { key(keycode, false); }
  void tap(unsigned keycode);
  // Press and release with `modifier` held.
  void tapWith(unsigned modifier, unsigned keycode);
  // Types letters, digits and / . - _ with the US layout's keys, Shift where the character needs it; throws
  // std::runtime_error on any other character.
  void type(const std::string& text);
};

// Keys through the X server's XTest extension on `display`, which must outlive it. Throws
// std::runtime_error when the server has no XTest.
class XTestTypist final : public Typist {
 public:
  explicit XTestTypist(Display* display);
  void key(unsigned keycode, bool down) override;

 private:
  Display* m_display;
};

}  // namespace tastrel::test
