#pragma once

#include <QByteArray>
#include <QtGlobal>

// The Qt tests run on Qt's offscreen platform unless QT_QPA_PLATFORM says otherwise. On Windows that platform
// reads its fonts from one folder, QT_QPA_FONTDIR, and finds none without it: every glyph is then a square
// box of the font's size and every text measures wide. The tests measure the fonts the system has, those of
// its Fonts folder. Called before the application object is made.
namespace tastrel::test {

inline void useOffscreenPlatform() {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
#if defined(_WIN32)
  if (qEnvironmentVariableIsEmpty("QT_QPA_FONTDIR") && !qEnvironmentVariableIsEmpty("SystemRoot"))
    qputenv("QT_QPA_FONTDIR", qgetenv("SystemRoot") + QByteArray("\\Fonts"));
#endif
}

}  // namespace tastrel::test
