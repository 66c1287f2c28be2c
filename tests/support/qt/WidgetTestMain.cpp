#include <QApplication>

#include <gtest/gtest.h>

#include "tests/support/PrivateHome.h"
#include "tests/support/qt/OffscreenPlatform.h"

// The tests of the Qt pieces below the window need one application object (a key event names the keyboard
// device that it owns); they run on Qt's offscreen platform.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  tastrel::test::useOffscreenPlatform();
  tastrel::test::usePrivateHome();
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
