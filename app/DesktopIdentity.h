#pragma once

namespace tastrel {

// The reverse-DNS name the desktop knows the program by: its desktop entry, icon and metainfo are installed
// under it (cmake/Install.cmake), and a Wayland compositor matches the window to its entry by it.
inline constexpr char kApplicationId[] = "org.tastrel.Tastrel";

// Gives the application object its version, its desktop file name and the window icon.
void applyDesktopIdentity();

}  // namespace tastrel
