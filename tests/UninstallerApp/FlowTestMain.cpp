// The flow tests run as an application: one QApplication (through NSApp)
// for all of them, the pseudo-localization "zz", offscreen unless a display
// was asked for.
#include <AppKit/AppKit.h>
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
  setenv("LANGUAGE", "zz", 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  NSApplication::sharedApplication();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
