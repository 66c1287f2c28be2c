// Where the program is built without X11 (Windows, macOS): keys of other windows are not read.
#include <QGuiApplication>

#include "app/AnyWindowKeys.h"

namespace tastrel {

std::string anyWindowKeysUnavailable() {
  if (QGuiApplication::platformName().startsWith(QStringLiteral("wayland")))
    return "Wayland gives a program only the keys of its own window";
  return "Keys from any window are not built into this program";
}

std::unique_ptr<AnyWindowKeys> startAnyWindowKeys(AnyWindowKeys::Sink, std::string& why) {
  why = anyWindowKeysUnavailable();
  return nullptr;
}

}  // namespace tastrel
