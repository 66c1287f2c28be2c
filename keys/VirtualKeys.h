#pragma once

#include <cstdint>

// Windows virtual-key codes, with the legends of a US keyboard: the one set of key codes of the program.
// keys/qt turns Qt's key events into these codes; the engine, the slider and the window take nothing else.
namespace tastrel::vk {

inline constexpr std::uint16_t Backspace = 0x08;
inline constexpr std::uint16_t Tab = 0x09;
inline constexpr std::uint16_t Clear = 0x0C;  // keypad 5 with Num Lock off, on some keyboards
inline constexpr std::uint16_t Return = 0x0D;
inline constexpr std::uint16_t Shift = 0x10;
inline constexpr std::uint16_t Control = 0x11;
inline constexpr std::uint16_t Alt = 0x12;  // VK_MENU
inline constexpr std::uint16_t Pause = 0x13;
inline constexpr std::uint16_t CapsLock = 0x14;
inline constexpr std::uint16_t Escape = 0x1B;
inline constexpr std::uint16_t Space = 0x20;
inline constexpr std::uint16_t Prior = 0x21;  // Page Up
inline constexpr std::uint16_t Next = 0x22;   // Page Down
inline constexpr std::uint16_t End = 0x23;
inline constexpr std::uint16_t Home = 0x24;
inline constexpr std::uint16_t Left = 0x25;
inline constexpr std::uint16_t Up = 0x26;
inline constexpr std::uint16_t Right = 0x27;
inline constexpr std::uint16_t Down = 0x28;
inline constexpr std::uint16_t PrintScreen = 0x2C;
inline constexpr std::uint16_t Insert = 0x2D;
inline constexpr std::uint16_t Delete = 0x2E;

// Digit keys of the main block: '0'..'9'.
inline constexpr std::uint16_t Digit0 = 0x30;
inline constexpr std::uint16_t Digit1 = 0x31;
inline constexpr std::uint16_t Digit2 = 0x32;
inline constexpr std::uint16_t Digit3 = 0x33;
inline constexpr std::uint16_t Digit4 = 0x34;
inline constexpr std::uint16_t Digit5 = 0x35;
inline constexpr std::uint16_t Digit6 = 0x36;
inline constexpr std::uint16_t Digit7 = 0x37;
inline constexpr std::uint16_t Digit8 = 0x38;
inline constexpr std::uint16_t Digit9 = 0x39;

// Letter keys: 'A'..'Z'.
inline constexpr std::uint16_t A = 'A';
inline constexpr std::uint16_t B = 'B';
inline constexpr std::uint16_t C = 'C';
inline constexpr std::uint16_t D = 'D';
inline constexpr std::uint16_t E = 'E';
inline constexpr std::uint16_t F = 'F';
inline constexpr std::uint16_t G = 'G';
inline constexpr std::uint16_t H = 'H';
inline constexpr std::uint16_t I = 'I';
inline constexpr std::uint16_t J = 'J';
inline constexpr std::uint16_t K = 'K';
inline constexpr std::uint16_t L = 'L';
inline constexpr std::uint16_t M = 'M';
inline constexpr std::uint16_t N = 'N';
inline constexpr std::uint16_t O = 'O';
inline constexpr std::uint16_t P = 'P';
inline constexpr std::uint16_t Q = 'Q';
inline constexpr std::uint16_t R = 'R';
inline constexpr std::uint16_t S = 'S';
inline constexpr std::uint16_t T = 'T';
inline constexpr std::uint16_t U = 'U';
inline constexpr std::uint16_t V = 'V';
inline constexpr std::uint16_t W = 'W';
inline constexpr std::uint16_t X = 'X';
inline constexpr std::uint16_t Y = 'Y';
inline constexpr std::uint16_t Z = 'Z';

inline constexpr std::uint16_t LeftWindows = 0x5B;
inline constexpr std::uint16_t Applications = 0x5D;  // the context-menu key

// Numeric keypad.
inline constexpr std::uint16_t Numpad0 = 0x60;
inline constexpr std::uint16_t Numpad1 = 0x61;
inline constexpr std::uint16_t Numpad2 = 0x62;
inline constexpr std::uint16_t Numpad3 = 0x63;
inline constexpr std::uint16_t Numpad4 = 0x64;
inline constexpr std::uint16_t Numpad5 = 0x65;
inline constexpr std::uint16_t Numpad6 = 0x66;
inline constexpr std::uint16_t Numpad7 = 0x67;
inline constexpr std::uint16_t Numpad8 = 0x68;
inline constexpr std::uint16_t Numpad9 = 0x69;
inline constexpr std::uint16_t Multiply = 0x6A;
inline constexpr std::uint16_t Add = 0x6B;
inline constexpr std::uint16_t Subtract = 0x6D;
inline constexpr std::uint16_t Decimal = 0x6E;
inline constexpr std::uint16_t Divide = 0x6F;

// F1..F24 are consecutive codes; F13..F24 follow F12 from 0x7C on.

inline constexpr std::uint16_t F1 = 0x70;
inline constexpr std::uint16_t F2 = 0x71;
inline constexpr std::uint16_t F3 = 0x72;
inline constexpr std::uint16_t F4 = 0x73;
inline constexpr std::uint16_t F5 = 0x74;
inline constexpr std::uint16_t F6 = 0x75;
inline constexpr std::uint16_t F7 = 0x76;
inline constexpr std::uint16_t F8 = 0x77;
inline constexpr std::uint16_t F9 = 0x78;
inline constexpr std::uint16_t F10 = 0x79;
inline constexpr std::uint16_t F11 = 0x7A;
inline constexpr std::uint16_t F12 = 0x7B;

inline constexpr std::uint16_t NumLock = 0x90;
inline constexpr std::uint16_t ScrollLock = 0x91;

// Punctuation keys, named by their US legends in the comments.
inline constexpr std::uint16_t OemSemicolon = 0xBA;     // ; :
inline constexpr std::uint16_t OemPlus = 0xBB;          // = +
inline constexpr std::uint16_t OemComma = 0xBC;         // , <
inline constexpr std::uint16_t OemMinus = 0xBD;         // - _
inline constexpr std::uint16_t OemPeriod = 0xBE;        // . >
inline constexpr std::uint16_t OemSlash = 0xBF;         // / ?
inline constexpr std::uint16_t OemGrave = 0xC0;         // ` ~
inline constexpr std::uint16_t OemOpenBracket = 0xDB;   // [ {
inline constexpr std::uint16_t OemBackslash = 0xDC;     // \ |
inline constexpr std::uint16_t OemCloseBracket = 0xDD;  // ] }
inline constexpr std::uint16_t OemQuote = 0xDE;         // ' "
inline constexpr std::uint16_t Oem102 = 0xE2;           // the extra key left of Z on ISO keyboards

}  // namespace tastrel::vk

namespace tastrel {

// The modifier set of a key event. Alt is set when the event came with Alt held.
struct ShiftState {
  bool shift = false;
  bool alt = false;
  bool ctrl = false;
  friend bool operator==(const ShiftState&, const ShiftState&) = default;
};

}  // namespace tastrel
