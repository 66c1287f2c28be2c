#pragma once

#include <functional>

namespace tastrel {

// While one lives, an exit() of the process on the window thread first runs `sequence`: Qt's X11 platform
// ends the program through exit(1) when its display connection breaks (the X server dies, `xkill`), past
// every event loop and destructor, and what sounds must still end and the settings still be written. The
// sequence must need no display. One at a time; made after the window, so that it goes first at the end.
class AbruptExit {
 public:
  explicit AbruptExit(std::function<void()> sequence);
  ~AbruptExit();
  AbruptExit(const AbruptExit&) = delete;
  AbruptExit& operator=(const AbruptExit&) = delete;

 private:
  bool m_armed = false;
};

}  // namespace tastrel
