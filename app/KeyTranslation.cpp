/*
 * Translates Qt key events into the program's 16-bit key codes and shift states. The physical key
 * decides the code wherever the platform's table holds it, so a change of keyboard layout does not
 * move those keys; keypad digits and function keys go by Qt's key instead, and whatever remains
 * goes to virtualKeyFromQt(). The table lookup is also callable alone: KeyPreview uses it for X11
 * keys that arrive ahead of Qt's event, and relies on getting the same code that virtualKeyOf()
 * later gives for that event.
 */
#include "app/KeyTranslation.h"

#include <QKeyEvent>

#include "controls/qt/JVslider.h"

namespace tastrel {

namespace {

// `native` is compared with the scan code on Windows and X11, but with nativeVirtualKey() on
// macOS. No row may have 0 as its `key`, since 0 is the lookup's answer for "not found".
struct CodePair {
  std::uint32_t native;
  std::uint16_t key;
};

constexpr std::uint16_t kBackspace = 0x08;
// Left and right Shift share this code, as both Control and both Alt keys share theirs in the X11
// table (50 and 62 are Shift there). Telling the two sides apart takes the native code.
constexpr std::uint16_t kShift = 0x10;
constexpr std::uint16_t kControl = 0x11;
constexpr std::uint16_t kMenu = 0x12;  // Alt
constexpr std::uint16_t kCapital = 0x14;
// This code and the five after it occur in the X11 table alone; elsewhere these keys reach
// virtualKeyFromQt().
constexpr std::uint16_t kInsert = 0x2D;
constexpr std::uint16_t kDelete = 0x2E;
constexpr std::uint16_t kAdd = 0x6B;
constexpr std::uint16_t kSubtract = 0x6D;
constexpr std::uint16_t kDecimal = 0x6E;
constexpr std::uint16_t kDivide = 0x6F;
constexpr std::uint16_t kOemQuote = 0xDE;  // ' "
constexpr std::uint16_t kOemGrave = 0xC0;  // ` ~
constexpr std::uint16_t kOem102 = 0xE2;    // the extra key left of Z on ISO keyboards

#if defined(Q_OS_WIN)
// Set-1 scan codes of the main block.
constexpr CodePair kNativeKeys[] = {
    {0x01, vk::Escape},
    {0x02, vk::Digit1},
    {0x03, vk::Digit2},
    {0x04, vk::Digit3},
    {0x05, vk::Digit4},
    {0x06, vk::Digit5},
    {0x07, vk::Digit6},
    {0x08, vk::Digit7},
    {0x09, vk::Digit8},
    {0x0A, vk::Digit9},
    {0x0B, vk::Digit0},
    {0x0C, vk::OemMinus},
    {0x0D, vk::OemPlus},
    {0x0E, kBackspace},
    {0x0F, vk::Tab},
    {0x10, vk::Q},
    {0x11, vk::W},
    {0x12, vk::E},
    {0x13, vk::R},
    {0x14, vk::T},
    {0x15, vk::Y},
    {0x16, vk::U},
    {0x17, vk::I},
    {0x18, vk::O},
    {0x19, vk::P},
    {0x1A, vk::OemOpenBracket},
    {0x1B, vk::OemCloseBracket},
    {0x1C, vk::Return},
    {0x1D, kControl},
    {0x1E, vk::A},
    {0x1F, vk::S},
    {0x20, vk::D},
    {0x21, vk::F},
    {0x22, vk::G},
    {0x23, vk::H},
    {0x24, vk::J},
    {0x25, vk::K},
    {0x26, vk::L},
    {0x27, vk::OemSemicolon},
    {0x28, kOemQuote},
    {0x29, kOemGrave},
    {0x2A, kShift},
    {0x2B, vk::OemBackslash},
    {0x2C, vk::Z},
    {0x2D, vk::X},
    {0x2E, vk::C},
    {0x2F, vk::V},
    {0x30, vk::B},
    {0x31, vk::N},
    {0x32, vk::M},
    {0x33, vk::OemComma},
    {0x34, vk::OemPeriod},
    {0x35, vk::OemSlash},
    {0x36, kShift},
    {0x38, kMenu},
    {0x39, vk::Space},
    {0x3A, kCapital},
    {0x56, kOem102},
};
#elif defined(Q_OS_MACOS)
// Key codes of the ANSI/ISO keyboard (Carbon kVK_ANSI_*), as nativeVirtualKey() reports them.
constexpr CodePair kNativeKeys[] = {
    {0x00, vk::A},
    {0x01, vk::S},
    {0x02, vk::D},
    {0x03, vk::F},
    {0x04, vk::H},
    {0x05, vk::G},
    {0x06, vk::Z},
    {0x07, vk::X},
    {0x08, vk::C},
    {0x09, vk::V},
    {0x0A, kOem102},
    {0x0B, vk::B},
    {0x0C, vk::Q},
    {0x0D, vk::W},
    {0x0E, vk::E},
    {0x0F, vk::R},
    {0x10, vk::Y},
    {0x11, vk::T},
    {0x12, vk::Digit1},
    {0x13, vk::Digit2},
    {0x14, vk::Digit3},
    {0x15, vk::Digit4},
    {0x16, vk::Digit6},
    {0x17, vk::Digit5},
    {0x18, vk::OemPlus},
    {0x19, vk::Digit9},
    {0x1A, vk::Digit7},
    {0x1B, vk::OemMinus},
    {0x1C, vk::Digit8},
    {0x1D, vk::Digit0},
    {0x1E, vk::OemCloseBracket},
    {0x1F, vk::O},
    {0x20, vk::U},
    {0x21, vk::OemOpenBracket},
    {0x22, vk::I},
    {0x23, vk::P},
    {0x24, vk::Return},
    {0x25, vk::L},
    {0x26, vk::J},
    {0x27, kOemQuote},
    {0x28, vk::K},
    {0x29, vk::OemSemicolon},
    {0x2A, vk::OemBackslash},
    {0x2B, vk::OemComma},
    {0x2C, vk::OemSlash},
    {0x2D, vk::N},
    {0x2E, vk::M},
    {0x2F, vk::OemPeriod},
    {0x30, vk::Tab},
    {0x31, vk::Space},
    {0x32, kOemGrave},
    {0x33, kBackspace},
    {0x35, vk::Escape},
};
#else
// X11 keycodes: the Linux evdev code + 8, the same under every layout.
constexpr CodePair kNativeKeys[] = {
    {9, vk::Escape},
    {10, vk::Digit1},
    {11, vk::Digit2},
    {12, vk::Digit3},
    {13, vk::Digit4},
    {14, vk::Digit5},
    {15, vk::Digit6},
    {16, vk::Digit7},
    {17, vk::Digit8},
    {18, vk::Digit9},
    {19, vk::Digit0},
    {20, vk::OemMinus},
    {21, vk::OemPlus},
    {22, kBackspace},
    {23, vk::Tab},
    {24, vk::Q},
    {25, vk::W},
    {26, vk::E},
    {27, vk::R},
    {28, vk::T},
    {29, vk::Y},
    {30, vk::U},
    {31, vk::I},
    {32, vk::O},
    {33, vk::P},
    {34, vk::OemOpenBracket},
    {35, vk::OemCloseBracket},
    {36, vk::Return},
    {37, kControl},
    {38, vk::A},
    {39, vk::S},
    {40, vk::D},
    {41, vk::F},
    {42, vk::G},
    {43, vk::H},
    {44, vk::J},
    {45, vk::K},
    {46, vk::L},
    {47, vk::OemSemicolon},
    {48, kOemQuote},
    {49, kOemGrave},
    {50, kShift},
    {51, vk::OemBackslash},
    {52, vk::Z},
    {53, vk::X},
    {54, vk::C},
    {55, vk::V},
    {56, vk::B},
    {57, vk::N},
    {58, vk::M},
    {59, vk::OemComma},
    {60, vk::OemPeriod},
    {61, vk::OemSlash},
    {62, kShift},
    {63, vk::Multiply},
    {64, kMenu},
    {65, vk::Space},
    {66, kCapital},
    {82, kSubtract},
    {86, kAdd},
    {91, kDecimal},
    {94, kOem102},
    {104, vk::Return},
    {105, kControl},
    {106, kDivide},
    {108, kMenu},
    {110, vk::Home},
    {111, vk::Up},
    {112, vk::Prior},
    {113, vk::Left},
    {114, vk::Right},
    {115, vk::End},
    {116, vk::Down},
    {117, vk::Next},
    {118, kInsert},
    {119, kDelete},
};
#endif

}  // namespace

// Scans the rows in order, so the table need not be sorted. On X11, 24 gives vk::Q whatever letter
// the layout puts on that key, and 67 (F1) has no row and gives 0. Callers must test for 0:
// KeyPreview leaves such a key to Qt's event.
std::uint16_t virtualKeyOfNativeCode(std::uint32_t nativeCode) {
  for (const CodePair& pair : kNativeKeys)
    if (pair.native == nativeCode) return pair.key;
  return 0;
}

// The order of the tests matters: keys whose meaning follows Qt's key come first, then the table,
// then Qt's name for the key.
std::uint16_t virtualKeyOf(const QKeyEvent& event) {
  const int key = event.key();
  // The modifier tells the keypad's 7 from the one in the digit row, as both are Qt::Key_7: the
  // first becomes vk::Numpad0 + 7, the second finds vk::Digit7 in the table. With Num Lock off the
  // keypad key is no digit to Qt and falls through.
  if (event.modifiers().testFlag(Qt::KeypadModifier)) {
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
      return static_cast<std::uint16_t>(vk::Numpad0 + (key - Qt::Key_0));
    // The X11 table has a row for this key, but the Windows and macOS tables do not.
    if (key == Qt::Key_Asterisk) return vk::Multiply;
  }
  // Both ranges are consecutive, so the offset carries over: F5 is Key_F1 + 4 and becomes vk::F1 +
  // 4.
  if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return static_cast<std::uint16_t>(vk::F1 + (key - Qt::Key_F1));
#if defined(Q_OS_MACOS)
  const std::uint32_t native = event.nativeVirtualKey();
  // A native code of 0 is therefore ambiguous, and counts as a real one only when Qt names the key
  // A as well.
  const bool hasNative = native != 0 || key == Qt::Key_A;  // kVK_ANSI_A is 0
#else
  const std::uint32_t native = event.nativeScanCode();
  // Events built in code with QKeyEvent's short constructor carry no scan code and read 0 here.
  const bool hasNative = native != 0;
#endif
  if (hasNative) {
    if (const std::uint16_t code = virtualKeyOfNativeCode(native)) return code;
  }
  // No native code, or one the tables do not hold: the key as Qt names it, on a US layout.
  return virtualKeyFromQt(key, event.modifiers());
}

// Qt reports the modifiers as they are just after the event, so pressing Shift already counts as
// Shift held and releasing it does not. The order of the values is Shift, Alt, Control, as in
// KeyPreview's own shiftStateOf().
ShiftState shiftStateOf(const QKeyEvent& event) {
  const Qt::KeyboardModifiers modifiers = event.modifiers();
  return ShiftState{modifiers.testFlag(Qt::ShiftModifier), modifiers.testFlag(Qt::AltModifier),
                    modifiers.testFlag(Qt::ControlModifier)};
}

}  // namespace tastrel
