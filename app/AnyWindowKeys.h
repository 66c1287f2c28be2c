#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "keys/VirtualKeys.h"

namespace tastrel {

// Keys typed into any window of the desktop session, read without taking them from the window that gets
// them, while the user has asked for it ("Keys from any window"). Keys are read only while an object of
// this class lives; they are handed on and never kept.
//
// On X11 this is the X server's raw key events (app/x11/XInputRawKeys); on Windows, raw input with the
// input-sink flag (app/windows/RawInputKeys), with the scan code as the key's physical code. Wayland gives a
// client no keys of another's window, by design.
class AnyWindowKeys {
 public:
  // One key press or release: the window system's time stamp (ms) and physical key code, as the window's
  // own key events carry them (EarlyKey), the modifiers held just before it, and its virtual-key code for a
  // key that no window of the program gets (US legends; 0 for a key without one).
  struct Key {
    bool press = false;
    std::uint32_t time = 0;
    std::uint32_t keycode = 0;
    ShiftState shift;
    std::uint16_t code = 0;
  };
  using Sink = std::function<void(const Key& key)>;

  virtual ~AnyWindowKeys() = default;
};

// Why this platform cannot read keys of other windows; empty where it can.
std::string anyWindowKeysUnavailable();

// Starts reading keys of every window into `sink`; null, with `why` set, when the platform refuses.
std::unique_ptr<AnyWindowKeys> startAnyWindowKeys(AnyWindowKeys::Sink sink, std::string& why);

}  // namespace tastrel
