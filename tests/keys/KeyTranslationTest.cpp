// Qt's key events as the program's key codes: by Qt's key on a US layout, and by the physical key.
#include "keys/qt/KeyTranslation.h"

#include <QKeyEvent>

#include <string>

#include <gtest/gtest.h>

namespace tastrel {
namespace {

// virtualKeyFromQt sees only Qt's key and the modifiers, no scan code, so a shifted symbol has to
// lead back to the US key that types it: Key_Exclam gives '1', and Key_Less gives 0xBC just as
// Key_Comma does. The keypad mark splits keys that share a Qt code: Key_Asterisk is 0x6A with
// Qt::KeypadModifier and '8' with Shift.
TEST(VirtualKeys, QtKeysMapToWindowsCodes) {
  struct Case {
    int qt;
    Qt::KeyboardModifiers modifiers;
    // Zero stands for a key without a code, as Key_unknown and Key_VolumeUp show.
    std::uint16_t vk;
  };
  // Qt::KeypadModifier must not change the navigation keys: Key_Left gives 0x25 with and without
  // it, because with Num Lock off the keypad acts as arrows. It does change digits: Key_4 is 0x64
  // with the mark, while an unmarked Key_0 is plain '0'. The keypad's Key_Period and Key_Comma
  // both give 0x6E, since the decimal key types either one depending on the layout.
  const Case cases[] = {
      {Qt::Key_Return, {}, 13},
      {Qt::Key_Enter, Qt::KeypadModifier, 13},
      {Qt::Key_Left, {}, 0x25},
      {Qt::Key_Left, Qt::KeypadModifier, 0x25},  // keypad 4 with Num Lock off
      {Qt::Key_Down, {}, 0x28},
      {Qt::Key_Home, {}, 0x24},
      {Qt::Key_PageDown, {}, 0x22},
      {Qt::Key_A, {}, 'A'},
      {Qt::Key_Z, Qt::ShiftModifier, 'Z'},
      {Qt::Key_0, {}, '0'},
      {Qt::Key_4, Qt::KeypadModifier, 0x64},  // keypad 4 with Num Lock on
      {Qt::Key_Asterisk, Qt::KeypadModifier, 0x6A},
      {Qt::Key_Asterisk, Qt::ShiftModifier, '8'},
      {Qt::Key_Minus, Qt::KeypadModifier, 0x6D},
      {Qt::Key_Period, Qt::KeypadModifier, 0x6E},
      {Qt::Key_F1, {}, 0x70},
      {Qt::Key_F24, {}, 0x87},
      {Qt::Key_Space, {}, 0x20},
      {Qt::Key_Comma, {}, 0xBC},
      {Qt::Key_Less, Qt::ShiftModifier, 0xBC},
      {Qt::Key_Minus, {}, 0xBD},
      {Qt::Key_Slash, {}, 0xBF},
      {Qt::Key_BracketLeft, {}, 0xDB},
      {Qt::Key_Apostrophe, {}, 0xDE},
      {Qt::Key_Exclam, Qt::ShiftModifier, '1'},
      {Qt::Key_CapsLock, {}, 0x14},
      {Qt::Key_NumLock, {}, 0x90},
      {Qt::Key_Pause, {}, 0x13},
      {Qt::Key_unknown, {}, 0},
      {Qt::Key_VolumeUp, {}, 0},
      // Every other key the table names.
      {Qt::Key_Backspace, {}, 0x08},
      {Qt::Key_Tab, {}, 0x09},
      {Qt::Key_Backtab, Qt::ShiftModifier, 0x09},
      {Qt::Key_Clear, {}, 0x0C},
      {Qt::Key_Shift, Qt::ShiftModifier, 0x10},
      {Qt::Key_Control, Qt::ControlModifier, 0x11},
      {Qt::Key_Alt, Qt::AltModifier, 0x12},
      {Qt::Key_Escape, {}, 0x1B},
      {Qt::Key_PageUp, {}, 0x21},
      {Qt::Key_End, {}, 0x23},
      {Qt::Key_Up, {}, 0x26},
      {Qt::Key_Right, {}, 0x27},
      {Qt::Key_Print, {}, 0x2C},
      {Qt::Key_Insert, {}, 0x2D},
      {Qt::Key_Delete, {}, 0x2E},
      {Qt::Key_Delete, Qt::KeypadModifier, 0x2E},  // keypad . with Num Lock off
      {Qt::Key_Meta, {}, 0x5B},
      {Qt::Key_Menu, {}, 0x5D},
      {Qt::Key_ScrollLock, {}, 0x91},
      {Qt::Key_M, {}, 'M'},
      {Qt::Key_9, {}, '9'},
      {Qt::Key_0, Qt::KeypadModifier, 0x60},
      {Qt::Key_9, Qt::KeypadModifier, 0x69},
      {Qt::Key_Plus, Qt::KeypadModifier, 0x6B},
      {Qt::Key_Comma, Qt::KeypadModifier, 0x6E},
      {Qt::Key_Slash, Qt::KeypadModifier, 0x6F},
      {Qt::Key_F12, {}, 0x7B},
      {Qt::Key_F13, {}, 0x7C},
      {Qt::Key_Semicolon, {}, 0xBA},
      {Qt::Key_Colon, Qt::ShiftModifier, 0xBA},
      {Qt::Key_Equal, {}, 0xBB},
      {Qt::Key_Plus, Qt::ShiftModifier, 0xBB},
      {Qt::Key_Underscore, Qt::ShiftModifier, 0xBD},
      {Qt::Key_Period, {}, 0xBE},
      {Qt::Key_Greater, Qt::ShiftModifier, 0xBE},
      {Qt::Key_Question, Qt::ShiftModifier, 0xBF},
      {Qt::Key_QuoteLeft, {}, 0xC0},
      {Qt::Key_AsciiTilde, Qt::ShiftModifier, 0xC0},
      {Qt::Key_BraceLeft, Qt::ShiftModifier, 0xDB},
      {Qt::Key_Backslash, {}, 0xDC},
      {Qt::Key_Bar, Qt::ShiftModifier, 0xDC},
      {Qt::Key_BracketRight, {}, 0xDD},
      {Qt::Key_BraceRight, Qt::ShiftModifier, 0xDD},
      {Qt::Key_QuoteDbl, Qt::ShiftModifier, 0xDE},
      {Qt::Key_At, Qt::ShiftModifier, '2'},
      {Qt::Key_NumberSign, Qt::ShiftModifier, '3'},
      {Qt::Key_Dollar, Qt::ShiftModifier, '4'},
      {Qt::Key_Percent, Qt::ShiftModifier, '5'},
      {Qt::Key_AsciiCircum, Qt::ShiftModifier, '6'},
      {Qt::Key_Ampersand, Qt::ShiftModifier, '7'},
      {Qt::Key_ParenLeft, Qt::ShiftModifier, '9'},
      {Qt::Key_ParenRight, Qt::ShiftModifier, '0'},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch; the message prints
  // Qt's key number in decimal to find the row.
  for (const Case& c : cases) EXPECT_EQ(virtualKeyFromQt(c.qt, c.modifiers), c.vk) << "Qt key " << c.qt;
}

TEST(KeyTranslation, X11KeycodesGiveUsLayoutVirtualKeys) {
  struct Case {
    quint32 scanCode;
    int qtKey;
    Qt::KeyboardModifiers modifiers;
    std::uint16_t expected;
  };
  const Case cases[] = {
      {52, Qt::Key_Z, {}, vk::Z},
      {52, Qt::Key_Y, {}, vk::Z},  // German layout
      {24, Qt::Key_A, {}, vk::Q},  // French layout
      {59, Qt::Key_Comma, {}, vk::OemComma},
      {11, Qt::Key_At, Qt::ShiftModifier, vk::Digit2},
      {34, Qt::Key_BracketLeft, {}, vk::OemOpenBracket},
      {51, Qt::Key_Backslash, {}, vk::OemBackslash},
      {65, Qt::Key_Space, {}, vk::Space},
      {69, Qt::Key_F3, {}, vk::F3},
      {74, Qt::Key_F8, {}, vk::F8},
      {90, Qt::Key_0, Qt::KeypadModifier, vk::Numpad0},
      {81, Qt::Key_9, Qt::KeypadModifier, vk::Numpad9},
      {63, Qt::Key_Asterisk, Qt::KeypadModifier, vk::Multiply},
      {87, Qt::Key_End, Qt::KeypadModifier, vk::End},
      {0, Qt::Key_Q, {}, vk::Q},  // no native code: Qt's key
      {0, Qt::Key_Period, {}, vk::OemPeriod},
      {250, Qt::Key_unknown, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scanCode);
    QKeyEvent event(QEvent::KeyPress, c.qtKey, c.modifiers, c.scanCode, 0, 0);
    EXPECT_EQ(virtualKeyOf(event), c.expected);
  }
  QKeyEvent withAll(QEvent::KeyPress, Qt::Key_Q, Qt::ShiftModifier | Qt::AltModifier | Qt::ControlModifier,
                    24, 0, 0);
  EXPECT_EQ(shiftStateOf(withAll), (ShiftState{true, true, true}));
}

#if !defined(Q_OS_WIN) && !defined(Q_OS_MACOS)
// The key a US layout gives a code, as Qt names it: the first Qt key that virtualKeyFromQt() takes to it.
int usQtKeyOf(std::uint16_t code) {
  for (int key = Qt::Key_Space; key <= Qt::Key_AsciiTilde; ++key)
    if (virtualKeyFromQt(key) == code) return key;
  for (int key = Qt::Key_Escape; key <= Qt::Key_ScrollLock; ++key)
    if (virtualKeyFromQt(key) == code) return key;
  return Qt::Key_unknown;
}

// Where the keycode alone says which key it is, the early way takes the key by it; Qt's event of the same
// key must give the same code, whatever Qt's key says: the key a US layout gives it, or another keymap's.
TEST(KeyTranslation, EveryKeycodeThePlaceDecidesGivesQtsWayTheSameCode) {
  int placed = 0;
  for (std::uint32_t keycode = 0; keycode < 256; ++keycode) {
    const std::uint16_t code = virtualKeyOfPlace(keycode);
    if (code == 0) continue;
    ++placed;
    SCOPED_TRACE("keycode " + std::to_string(keycode));
    EXPECT_EQ(code, virtualKeyOfNativeCode(keycode));
    struct QtKey {
      int key;
      Qt::KeyboardModifiers modifiers;
      quint32 symbol;
    };
    const QtKey qtKeys[] = {
        {usQtKeyOf(code), {}, 0},
        {Qt::Key_unknown, {}, 0},
        // The key remapped (xmodmap) to a function key, a keypad digit or the keypad's *.
        {Qt::Key_F4, {}, 0xFFC1},
        {Qt::Key_1, Qt::KeypadModifier, 0xFFB1},
        {Qt::Key_1, {}, 0xFFB1},  // as Qt's Wayland backend gives it
        {Qt::Key_Asterisk, Qt::KeypadModifier, 0xFFAA},
    };
    for (const QtKey& k : qtKeys) {
      for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
        QKeyEvent event(type, k.key, k.modifiers, keycode, k.symbol, 0);
        EXPECT_EQ(virtualKeyOf(event), code) << "Qt key " << k.key;
      }
    }
  }
  // The main block up to Caps Lock but keypad *, the ISO key beside the left Shift, the right Control and
  // Alt.
  EXPECT_EQ(placed, 60);
  for (const std::uint32_t left : {63u, 67u, 70u, 87u, 90u, 104u, 110u, 119u})
    EXPECT_EQ(virtualKeyOfPlace(left), 0);
}

TEST(KeyTranslation, X11StateBitsGiveShiftAltAndCtrl) {
  struct Case {
    std::uint16_t state;
    ShiftState expected;
  };
  constexpr std::uint16_t kLock = 1 << 1, kMod2 = 1 << 4, kButton1 = 1 << 8;
  const Case cases[] = {
      {0, {}},
      {kX11ShiftMask, {true, false, false}},
      {kX11AltMask, {false, true, false}},
      {kX11ControlMask, {false, false, true}},
      {kX11ShiftMask | kX11AltMask | kX11ControlMask, {true, true, true}},
      {kLock | kMod2 | kButton1, {}},  // Caps Lock, Num Lock and a mouse button are none of them
  };
  for (const Case& c : cases) EXPECT_EQ(shiftStateOfX11State(c.state), c.expected) << c.state;
}

// Qt's Wayland backend gives the keypad's digits with Num Lock on as plain Key_0..Key_9, without
// Qt::KeypadModifier; their key symbol (XK_KP_0 ..) says which key they are.
TEST(KeyTranslation, KeypadDigitsWithoutTheKeypadMarkAreKnownByTheirKeySymbol) {
  struct Case {
    quint32 scanCode;
    int qtKey;
    quint32 symbol;
    std::uint16_t expected;
  };
  const Case cases[] = {
      {90, Qt::Key_0, 0xFFB0, vk::Numpad0},
      {87, Qt::Key_1, 0xFFB1, vk::Numpad1},
      {81, Qt::Key_9, 0xFFB9, vk::Numpad9},
      {87, Qt::Key_End, 0xFF9C, vk::End},        // keypad 1 with Num Lock off
      {90, Qt::Key_Insert, 0xFF9E, vk::Insert},  // keypad 0 with Num Lock off
      {19, Qt::Key_0, 0x30, vk::Digit0},         // the digit row's 0
      {10, Qt::Key_1, 0x31, vk::Digit1},
      {63, Qt::Key_Asterisk, 0xFFAA, vk::Multiply},
      {86, Qt::Key_Plus, 0xFFAB, vk::Add},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scanCode);
    QKeyEvent press(QEvent::KeyPress, c.qtKey, Qt::NoModifier, c.scanCode, c.symbol, 0);
    EXPECT_EQ(virtualKeyOf(press), c.expected);
    QKeyEvent release(QEvent::KeyRelease, c.qtKey, Qt::NoModifier, c.scanCode, c.symbol, 0);
    EXPECT_EQ(virtualKeyOf(release), c.expected);
  }
}
#endif

}  // namespace
}  // namespace tastrel
