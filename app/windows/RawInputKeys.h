#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/AnyWindowKeys.h"

namespace tastrel {

// Where the program runs on Windows: the raw input of every keyboard, registered with RIDEV_INPUTSINK for a
// hidden window of the program's own, so that keys come while another program's window has the focus and
// none is taken from it. WM_INPUT comes on the window thread; a key's physical code is its set-1 scan
// code with 0x100 added for the extended keys (E0), as Qt's nativeScanCode() gives it.
class RawInputKeys : public AnyWindowKeys {
 public:
  // Null, with `why` set, where Windows refuses the window or the registration.
  static std::unique_ptr<RawInputKeys> start(Sink sink, std::string& why);
  ~RawInputKeys() override;
  RawInputKeys(const RawInputKeys&) = delete;
  RawInputKeys& operator=(const RawInputKeys&) = delete;

  // One keyboard report of raw input: its make code, flags (RI_KEY_*), virtual-key code and message time.
  // Held keys repeat in raw input as further makes: only the first press of a key is handed on, as the
  // window's own early way gives it. Shift, Alt and Ctrl are followed from the reports themselves.
  void report(std::uint16_t makeCode, std::uint16_t flags, std::uint16_t virtualKey, std::uint32_t time);

 private:
  struct Window;
  explicit RawInputKeys(Sink sink);

  std::unique_ptr<Window> m_window;
  Sink m_sink;
  bool m_down[0x200] = {};  // the scan codes down, as the reports said
};

}  // namespace tastrel
