#include "keys/qt/KeyTranslation.h"

#include <QKeyEvent>

namespace tastrel {

namespace {

// A row of kNativeKeys. The mapping goes one way only: several native codes may share a key, as
// the Windows scan codes 0x2A and 0x36 both give vk::Shift.
struct CodePair {
  std::uint32_t native;
  std::uint16_t key;
};

// A row of the tables searched by Qt's key value. A key whose name changes with Shift has a row
// for each name, so Key_Semicolon and Key_Colon both give vk::OemSemicolon.
struct QtPair {
  int qt;
  std::uint16_t key;
};

// True for main-block and keypad digits alike, as Qt gives both the same values; the caller has to
// look at Qt::KeypadModifier to tell them apart.
bool isDigit(int qtKey) {
  return qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9;
}

// Qt uses these values for a letter key with or without Shift, so no lower-case range is needed.
// Letters outside A to Z are not covered.
bool isLetter(int qtKey) {
  return qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z;
}

bool isFunctionKey(int qtKey) {
  return qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24;
}

// The code of a key in a run of consecutive codes that follows a run of consecutive Qt keys.
std::uint16_t inRun(std::uint16_t firstCode, int qtKey, int firstQtKey) {
  // The caller checks the range first. Key_F13 lies 12 after Key_F1, which gives 0x70 + 12 = 0x7C,
  // a code that has no constant of its own in vk.
  return static_cast<std::uint16_t>(firstCode + (qtKey - firstQtKey));
}

// The keypad's operator keys, which Qt marks with Qt::KeypadModifier; its digits follow vk::Numpad0.
constexpr QtPair kKeypadKeys[] = {
    {Qt::Key_Asterisk, vk::Multiply}, {Qt::Key_Plus, vk::Add},      {Qt::Key_Minus, vk::Subtract},
    {Qt::Key_Period, vk::Decimal},    {Qt::Key_Comma, vk::Decimal}, {Qt::Key_Slash, vk::Divide},
};

// Every other key with a code, as Qt names it on a US layout.
constexpr QtPair kQtKeys[] = {
    {Qt::Key_Backspace, vk::Backspace},
    {Qt::Key_Tab, vk::Tab},
    {Qt::Key_Backtab, vk::Tab},
    {Qt::Key_Clear, vk::Clear},
    {Qt::Key_Return, vk::Return},
    {Qt::Key_Enter, vk::Return},
    {Qt::Key_Shift, vk::Shift},
    {Qt::Key_Control, vk::Control},
    {Qt::Key_Alt, vk::Alt},
    {Qt::Key_Pause, vk::Pause},
    {Qt::Key_CapsLock, vk::CapsLock},
    {Qt::Key_Escape, vk::Escape},
    {Qt::Key_Space, vk::Space},
    {Qt::Key_PageUp, vk::Prior},
    {Qt::Key_PageDown, vk::Next},
    {Qt::Key_End, vk::End},
    {Qt::Key_Home, vk::Home},
    {Qt::Key_Left, vk::Left},
    {Qt::Key_Up, vk::Up},
    {Qt::Key_Right, vk::Right},
    {Qt::Key_Down, vk::Down},
    {Qt::Key_Print, vk::PrintScreen},
    {Qt::Key_Insert, vk::Insert},
    {Qt::Key_Delete, vk::Delete},
    {Qt::Key_Meta, vk::LeftWindows},
    {Qt::Key_Menu, vk::Applications},
    {Qt::Key_NumLock, vk::NumLock},
    {Qt::Key_ScrollLock, vk::ScrollLock},
    // The punctuation keys, with the characters Shift gives on them.
    {Qt::Key_Semicolon, vk::OemSemicolon},
    {Qt::Key_Colon, vk::OemSemicolon},
    {Qt::Key_Equal, vk::OemPlus},
    {Qt::Key_Plus, vk::OemPlus},
    {Qt::Key_Comma, vk::OemComma},
    {Qt::Key_Less, vk::OemComma},
    {Qt::Key_Minus, vk::OemMinus},
    {Qt::Key_Underscore, vk::OemMinus},
    {Qt::Key_Period, vk::OemPeriod},
    {Qt::Key_Greater, vk::OemPeriod},
    {Qt::Key_Slash, vk::OemSlash},
    {Qt::Key_Question, vk::OemSlash},
    {Qt::Key_QuoteLeft, vk::OemGrave},
    {Qt::Key_AsciiTilde, vk::OemGrave},
    {Qt::Key_BracketLeft, vk::OemOpenBracket},
    {Qt::Key_BraceLeft, vk::OemOpenBracket},
    {Qt::Key_Backslash, vk::OemBackslash},
    {Qt::Key_Bar, vk::OemBackslash},
    {Qt::Key_BracketRight, vk::OemCloseBracket},
    {Qt::Key_BraceRight, vk::OemCloseBracket},
    {Qt::Key_Apostrophe, vk::OemQuote},
    {Qt::Key_QuoteDbl, vk::OemQuote},
    // The digit keys with Shift.
    {Qt::Key_Exclam, vk::Digit1},
    {Qt::Key_At, vk::Digit2},
    {Qt::Key_NumberSign, vk::Digit3},
    {Qt::Key_Dollar, vk::Digit4},
    {Qt::Key_Percent, vk::Digit5},
    {Qt::Key_AsciiCircum, vk::Digit6},
    {Qt::Key_Ampersand, vk::Digit7},
    {Qt::Key_Asterisk, vk::Digit8},
    {Qt::Key_ParenLeft, vk::Digit9},
    {Qt::Key_ParenRight, vk::Digit0},
};

// The first matching row wins. It matters which table is asked: Key_Asterisk is vk::Multiply in
// kKeypadKeys but vk::Digit8 in kQtKeys.
template <std::size_t N>
std::uint16_t lookUp(const QtPair (&pairs)[N], int qtKey) {
  for (const QtPair& pair : pairs)
    if (pair.qt == qtKey) return pair.key;
  // No key in vk has the code 0, so callers can test the result as a condition.
  return 0;
}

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
    {0x0E, vk::Backspace},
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
    {0x1D, vk::Control},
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
    {0x28, vk::OemQuote},
    {0x29, vk::OemGrave},
    {0x2A, vk::Shift},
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
    {0x36, vk::Shift},
    {0x38, vk::Alt},
    {0x39, vk::Space},
    {0x3A, vk::CapsLock},
    {0x56, vk::Oem102},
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
    {0x0A, vk::Oem102},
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
    {0x27, vk::OemQuote},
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
    {0x32, vk::OemGrave},
    {0x33, vk::Backspace},
    {0x35, vk::Escape},
};
#else
// The X key symbols XK_KP_0 and XK_KP_9, which X11 and Wayland give as nativeVirtualKey().
constexpr std::uint32_t kKeypad0Symbol = 0xFFB0;
// The ten symbols are consecutive, so the distance from the first is the digit: 0xFFB7 is 7
// further on and gives 0x60 + 7 = 0x67, vk::Numpad7.
constexpr std::uint32_t kKeypad9Symbol = 0xFFB9;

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
    {22, vk::Backspace},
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
    {37, vk::Control},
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
    {48, vk::OemQuote},
    {49, vk::OemGrave},
    {50, vk::Shift},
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
    {62, vk::Shift},
    {63, vk::Multiply},
    {64, vk::Alt},
    {65, vk::Space},
    {66, vk::CapsLock},
    {82, vk::Subtract},
    {86, vk::Add},
    {91, vk::Decimal},
    {94, vk::Oem102},
    {104, vk::Return},
    {105, vk::Control},
    {106, vk::Divide},
    {108, vk::Alt},
    {110, vk::Home},
    {111, vk::Up},
    {112, vk::Prior},
    {113, vk::Left},
    {114, vk::Right},
    {115, vk::End},
    {116, vk::Down},
    {117, vk::Next},
    {118, vk::Insert},
    {119, vk::Delete},
};

// The keycodes whose code is theirs whatever the keymap: the main block up to Caps Lock but the keypad's
// multiply key among it, the ISO key beside the left Shift, the right Control and the right Alt.
bool placeDecides(std::uint32_t keycode) {
  constexpr std::uint32_t kLastMainKey = 66;  // Caps Lock
  constexpr std::uint32_t kKeypadMultiply = 63;
  constexpr std::uint32_t kIsoExtraKey = 94, kRightControl = 105, kRightAlt = 108;
  return (keycode <= kLastMainKey && keycode != kKeypadMultiply) || keycode == kIsoExtraKey ||
         keycode == kRightControl || keycode == kRightAlt;
}
#endif

}  // namespace

// The number has a meaning only on its own platform: 0x10 is Q in the Windows table, Y in the
// macOS one and the digit 7 in the X11 one. On macOS 0 is a real code, the A key, so the caller
// has to decide beforehand whether a 0 stands for a key at all.
std::uint16_t virtualKeyOfNativeCode(std::uint32_t nativeCode) {
  for (const CodePair& pair : kNativeKeys)
    if (pair.native == nativeCode) return pair.key;
  return 0;
}

std::uint16_t virtualKeyOfPlace(std::uint32_t nativeCode) {
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
  // Their tables hold the main block alone.
  return virtualKeyOfNativeCode(nativeCode);
#else
  return placeDecides(nativeCode) ? virtualKeyOfNativeCode(nativeCode) : 0;
#endif
}

ShiftState shiftStateOfX11State(std::uint16_t state) {
  return ShiftState{(state & kX11ShiftMask) != 0, (state & kX11AltMask) != 0, (state & kX11ControlMask) != 0};
}

std::uint16_t virtualKeyFromQt(int qtKey, Qt::KeyboardModifiers modifiers) {
  // The keypad is tried before the general tests, which would take its digits for those of the
  // main block: Key_5 gives 0x65 with the modifier and 0x35 without it.
  if (modifiers.testFlag(Qt::KeypadModifier)) {
    if (isDigit(qtKey)) return inRun(vk::Numpad0, qtKey, Qt::Key_0);
    // A marked key that is not in this table goes on to the general ones. Keypad Enter thus
    // becomes vk::Return, and keypad 7 with Num Lock off, which Qt names Key_Home, becomes
    // vk::Home.
    if (const std::uint16_t code = lookUp(kKeypadKeys, qtKey)) return code;
  }
  if (isLetter(qtKey)) return inRun(vk::A, qtKey, Qt::Key_A);
  if (isDigit(qtKey)) return inRun(vk::Digit0, qtKey, Qt::Key_0);
  if (isFunctionKey(qtKey)) return inRun(vk::F1, qtKey, Qt::Key_F1);
  // What is left belongs to no run of consecutive codes. A name that the table lacks gives 0.
  return lookUp(kQtKeys, qtKey);
}

std::uint16_t virtualKeyOf(const QKeyEvent& event) {
  const int key = event.key();
#if defined(Q_OS_MACOS)
  const std::uint32_t native = event.nativeVirtualKey();
  const bool hasNative = native != 0 || key == Qt::Key_A;  // kVK_ANSI_A is 0
#else
  const std::uint32_t native = event.nativeScanCode();
  const bool hasNative = native != 0;
#endif
  // A key the program plays by its place is that key whatever the keymap gives it (a remapped note key
  // stays a note key), as the early way takes it.
  if (hasNative) {
    if (const std::uint16_t code = virtualKeyOfPlace(native)) return code;
  }
  const bool keypad = event.modifiers().testFlag(Qt::KeypadModifier);
  // Keys without a physical entry of their own.
  if ((keypad && (isDigit(key) || key == Qt::Key_Asterisk)) || isFunctionKey(key))
    return virtualKeyFromQt(key, event.modifiers());
#if !defined(Q_OS_WIN) && !defined(Q_OS_MACOS)
  // The keypad's digits with Num Lock on, by their key symbol: Qt's Wayland backend does not mark them with
  // Qt::KeypadModifier, and their keycodes are the same with Num Lock off (Insert, End, ...).
  if (const std::uint32_t symbol = event.nativeVirtualKey();
      symbol >= kKeypad0Symbol && symbol <= kKeypad9Symbol)
    return static_cast<std::uint16_t>(vk::Numpad0 + (symbol - kKeypad0Symbol));
#endif
  if (hasNative) {
    if (const std::uint16_t code = virtualKeyOfNativeCode(native)) return code;
  }
  // No native code, or one the tables do not hold: the key as Qt names it, on a US layout.
  return virtualKeyFromQt(key, event.modifiers());
}

// The values fill ShiftState by position, in the order shift, alt, ctrl; all three are bool, so a
// changed order would still compile. On macOS Qt by default reports the Command key as
// ControlModifier, and ctrl follows it there.
ShiftState shiftStateOf(const QKeyEvent& event) {
  const Qt::KeyboardModifiers modifiers = event.modifiers();
  return ShiftState{modifiers.testFlag(Qt::ShiftModifier), modifiers.testFlag(Qt::AltModifier),
                    modifiers.testFlag(Qt::ControlModifier)};
}

}  // namespace tastrel
