// One application for the whole run, offscreen unless the caller chose.
#include <AppKit/AppKit.h>

#include <QtWidgets/QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  NSApplication::sharedApplication();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
