#include "tests/support/qt/QtTestApp.h"

#include <QApplication>
#include <QCoreApplication>

#include <cstdlib>

#include "app/Application.h"
#include "tests/support/PrivateHome.h"
#include "tests/support/qt/OffscreenPlatform.h"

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
    useOffscreenPlatform();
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
