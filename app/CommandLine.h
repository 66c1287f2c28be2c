#pragma once

#include <optional>
#include <string>

#include "app/frmmain.h"

namespace tastrel {

// What the command line asks of this run: the start-up choices, or the status to end with at once.
struct CommandLine {
  StartChoices choices;
  // Set when the command line was answered (--help, --version) or refused (an unknown option, a missing or
  // wrong value): the text went to standard output or standard error, and the program ends with this status.
  std::optional<int> exitStatus;
};

// Reads --help and --version (also -h, -v), --device, --channel and --settings (each with its value as the
// next argument or after "="), and lets Qt's own options (-platform, -style, ...) and their values pass.
// Anything else gives one line of usage on standard error and status 2. Needs no display, so it runs before
// the application object is made.
CommandLine readCommandLine(int argc, char** argv);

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
