#pragma once

class QApplication;

namespace tastrel::testing {

// The one QApplication of a widget test program, on Qt's offscreen platform unless QT_QPA_PLATFORM says
// otherwise. Made on first use.
QApplication& testApplication();

// Runs pending events (posted events, deferred deletes) a few times over.
void processEvents();

}  // namespace tastrel::testing
