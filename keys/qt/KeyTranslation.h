#pragma once

#include <QtCore/qnamespace.h>

#include <cstdint>

#include "keys/VirtualKeys.h"

class QKeyEvent;

namespace tastrel {

// The physical key of a key event as the Windows virtual-key code of that key on a US layout, so that every
// keyboard layout plays the same keys: from the X11/Wayland keycode (evdev code + 8), the Windows scan code
// or the macOS key code; function keys and the keypad digits (Num Lock on) from Qt's key, or on X11 and
// Wayland from the key symbol (nativeVirtualKey()). 0 for a key without a code of its own.
std::uint16_t virtualKeyOf(const QKeyEvent& event);

// The virtual-key code of a physical key code of this platform (X11 keycode, Windows scan code, macOS key
// code), or 0 for a key the table does not hold.
std::uint16_t virtualKeyOfNativeCode(std::uint32_t nativeCode);

// The virtual-key code of a physical key code where the code alone says which key it is, whatever symbol the
// keymap gives the key: the keys of the main block, which the program plays by their place. 0 for the others
// (on X11 and Wayland the function keys, the keypad and the navigation keys), whose code follows Qt's key.
std::uint16_t virtualKeyOfPlace(std::uint32_t nativeCode);

// X's modifier bits of a key event's state (the X11 keycodes' modifiers).
inline constexpr std::uint16_t kX11ShiftMask = 1 << 0;
inline constexpr std::uint16_t kX11ControlMask = 1 << 2;
inline constexpr std::uint16_t kX11AltMask = 1 << 3;  // Mod1, where every standard keymap puts Alt

// Shift, Alt and Ctrl as X's state bits of a key event report them.
ShiftState shiftStateOfX11State(std::uint16_t state);

// The Windows virtual-key code of a Qt key on a US layout: letters and digits as their uppercase ASCII code,
// the punctuation keys (shifted or not) as their OEM codes, the keypad's digits and operators as the keypad's
// codes when `modifiers` hold Qt::KeypadModifier, the function, navigation, editing, lock and modifier keys;
// 0 for a key without a code.
std::uint16_t virtualKeyFromQt(int qtKey, Qt::KeyboardModifiers modifiers = {});

// Shift, Alt and Ctrl as the event reports them.
ShiftState shiftStateOf(const QKeyEvent& event);

}  // namespace tastrel
