#include "tests/support/qt/QtTestApp.h"

#include <QApplication>
#include <QCoreApplication>

#include <cstdlib>

#include "app/Application.h"
#include "tests/support/PrivateHome.h"

namespace tastrel::test {

ApplicationErrors& applicationErrors() {
  static ApplicationErrors errors;
  return errors;
}

QApplication& testApplication() {
  static int argc = 1;
  static char name[] = "tastrel-test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    usePrivateHome();
    return new TastrelApplication(argc, argv, applicationErrors());
  }();
  return *app;
}

void processEvents() {
  for (int i = 0; i < 3; ++i) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
  }
}

}  // namespace tastrel::test
