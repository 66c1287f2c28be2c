#pragma once

#include <cstdint>

#include "keys/VirtualKeys.h"

namespace tastrel {

// A key press or release of the window read from the window system before Qt reads it: the window system's
// time stamp (ms) and keycode, as Qt's event for it reports them (timestamp(), nativeScanCode()), and the
// modifiers held just before it.
struct EarlyKey {
  bool press = false;
  std::uint32_t time = 0;
  std::uint32_t keycode = 0;
  ShiftState shift;
};

// Takes the early keys, on the window thread.
class EarlyKeyListener {
 public:
  virtual void earlyKey(const EarlyKey& key) = 0;

 protected:
  ~EarlyKeyListener() = default;
};

}  // namespace tastrel
