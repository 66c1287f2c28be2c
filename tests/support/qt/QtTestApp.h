#pragma once

#include <string>
#include <vector>

#include "text/ErrorReporter.h"

class QApplication;

namespace tastrel::test {

// The application-level error handler of the test program's application object: keeps what reaches it.
struct ApplicationErrors : ErrorReporter {
  void report(const std::string& message) override { messages.push_back(message); }
  std::vector<std::string> messages;
};
ApplicationErrors& applicationErrors();

// The one application object (a TastrelApplication reporting to applicationErrors()) of a widget test
// program, on Qt's offscreen platform unless QT_QPA_PLATFORM says otherwise. Made on first use.
QApplication& testApplication();

// Runs pending events (posted events, deferred deletes) a few times over.
void processEvents();

}  // namespace tastrel::test
