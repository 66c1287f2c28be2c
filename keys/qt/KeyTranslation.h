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

// The Windows virtual-key code of a Qt key on a US layout: letters and digits as their uppercase ASCII code,
// the punctuation keys (shifted or not) as their OEM codes, the keypad's digits and operators as the keypad's
// codes when `modifiers` hold Qt::KeypadModifier, the function, navigation, editing, lock and modifier keys;
// 0 for a key without a code.
std::uint16_t virtualKeyFromQt(int qtKey, Qt::KeyboardModifiers modifiers = {});

// Shift, Alt and Ctrl as the event reports them.
ShiftState shiftStateOf(const QKeyEvent& event);

}  // namespace tastrel
