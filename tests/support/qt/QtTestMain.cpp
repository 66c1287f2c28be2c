// gtest main for widget tests: makes the offscreen QApplication before any test runs.
#include <gtest/gtest.h>

#include "tests/support/qt/QtTestApp.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  tastrel::test::testApplication();
  return RUN_ALL_TESTS();
}
