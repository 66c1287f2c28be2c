#pragma once

// struct xcb_connection_t, as xcb.h declares it.
struct xcb_connection_t;

namespace tastrel {

// Detectable auto-repeat: the X server sends a held key's auto-repeat as repeated presses without the
// releases in between, so that a release is always a real one, however late the program reads its events.
// The flag is each connection's own. Each request returns whether the server agreed; false where the
// program does not run on X11 (Wayland, Windows and macOS deliver repeats as presses already, or mark them
// themselves).

// On Qt's connection, an Xlib display over xcb.
bool requestDetectableAutoRepeatOnQtsConnection();
// On the program's own xcb connection (X11KeyTap's).
bool requestDetectableAutoRepeatOnOwnConnection(xcb_connection_t* connection);

}  // namespace tastrel
