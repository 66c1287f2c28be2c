#pragma once

namespace tastrel {

// The name an Xlib Display was opened with (DisplayString), or null for no display.
const char* x11DisplayName(void* display);

}  // namespace tastrel
