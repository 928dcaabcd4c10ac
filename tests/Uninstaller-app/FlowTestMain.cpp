// The flow tests run as an application: one QApplication (through NSApp)
// for all of them, the pseudo-localization "zz", offscreen unless a display
// was asked for.
#include <AppKit/AppKit.h>
#include <gtest/gtest.h>

#include <cstdlib>

// Under LeakSanitizer: fontconfig keeps its configuration for the life of the
// process and never frees it; that is the system library's, not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

int main(int argc, char** argv) {
  setenv("LANGUAGE", "zz", 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  NSApplication::sharedApplication();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
