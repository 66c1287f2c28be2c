#pragma once

namespace tastrel {

// Asks the X server, on the program's own connection, to send a held key's auto-repeat as repeated presses
// without the releases in between, so that a release is always a real one, however late the program reads
// its events. Returns whether the server agreed; false where the program does not run on X11 (Wayland,
// Windows and macOS deliver repeats as presses already, or mark them themselves).
bool requestDetectableAutoRepeat();

}  // namespace tastrel
