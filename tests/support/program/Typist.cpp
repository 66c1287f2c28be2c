#include "tests/support/program/Typist.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <linux/input-event-codes.h>

#include <stdexcept>

namespace tastrel::test {

namespace {

// The US layout's keys (evdev codes) of the letters a..z and the digits 0..9.
constexpr unsigned kLetterCodes[26] = {KEY_A, KEY_B, KEY_C, KEY_D, KEY_E, KEY_F, KEY_G, KEY_H, KEY_I,
                                       KEY_J, KEY_K, KEY_L, KEY_M, KEY_N, KEY_O, KEY_P, KEY_Q, KEY_R,
                                       KEY_S, KEY_T, KEY_U, KEY_V, KEY_W, KEY_X, KEY_Y, KEY_Z};
constexpr unsigned kDigitCodes[10] = {KEY_0, KEY_1, KEY_2, KEY_3, KEY_4, KEY_5, KEY_6, KEY_7, KEY_8, KEY_9};

}  // namespace

void Typist::tap(unsigned keycode) {
  press(keycode);
  release(keycode);
}

void Typist::tapWith(unsigned modifier, unsigned keycode) {
  press(modifier);
  tap(keycode);
  release(modifier);
}

void Typist::type(const std::string& text) {
  const unsigned shift = xKeycode(KEY_LEFTSHIFT);
  for (const char c : text) {
    if (c >= 'a' && c <= 'z')
      tap(xKeycode(kLetterCodes[c - 'a']));
    else if (c >= 'A' && c <= 'Z')
      tapWith(shift, xKeycode(kLetterCodes[c - 'A']));
    else if (c >= '0' && c <= '9')
      tap(xKeycode(kDigitCodes[c - '0']));
    else if (c == '/')
      tap(xKeycode(KEY_SLASH));
    else if (c == '.')
      tap(xKeycode(KEY_DOT));
    else if (c == '-')
      tap(xKeycode(KEY_MINUS));
    else if (c == '_')
      tapWith(shift, xKeycode(KEY_MINUS));
    else
      throw std::runtime_error(std::string("no key types ") + c);
  }
}

XTestTypist::XTestTypist(Display* display) : m_display(display) {
  int event = 0, error = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(m_display, &event, &error, &major, &minor))
    throw std::runtime_error("the X server has no XTest");
}

void XTestTypist::key(unsigned keycode, bool down) {
  XTestFakeKeyEvent(m_display, keycode, down ? True : False, CurrentTime);
  XFlush(m_display);
}

}  // namespace tastrel::test
