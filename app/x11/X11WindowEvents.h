#pragma once

#include <QByteArray>

#include <cstdint>

namespace tastrel {

// Whether a native event Qt hands its event filters is the X server's word that the window `windowId` was
// destroyed (by another client too, as `xdotool windowclose` does). False for every other event, and where
// the program does not run on X11.
bool isX11DestroyNotifyOf(const QByteArray& eventType, const void* message, std::uintptr_t windowId);

}  // namespace tastrel
