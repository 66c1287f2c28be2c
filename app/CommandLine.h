#pragma once

#include <optional>

namespace tastrel {

// --help and --version (also -h, -v): their text on standard output, and the status the program ends with.
// Nothing for any other command line, which Qt reads for its own options (-platform, -style, ...). Needs no
// display, so it runs before the application object is made.
std::optional<int> answerCommandLine(int argc, char** argv);

// Held while the application object is made. When Qt cannot open the display because DISPLAY or
// WAYLAND_DISPLAY (of the platforms that -platform or QT_QPA_PLATFORM asks for) reaches no server, or neither
// is set, the program ends with status 1 and one sentence on
// standard error instead of Qt's abort; Qt's messages of a start that works are passed on when it is
// released. Does nothing on platforms without X11 and Wayland.
class DisplayCheck {
 public:
  DisplayCheck(int argc, char** argv);
  ~DisplayCheck();
  DisplayCheck(const DisplayCheck&) = delete;
  DisplayCheck& operator=(const DisplayCheck&) = delete;

  // The application object is made: Qt's messages go their usual way again.
  void passed();
};

}  // namespace tastrel
