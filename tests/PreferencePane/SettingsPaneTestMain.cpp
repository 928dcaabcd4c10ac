// The pane's tests run as one Qt application (through NSApp), offscreen
// unless a display was asked for, in English unless a test says otherwise.
#include <AppKit/AppKit.h>
#include <gtest/gtest.h>

#include <cstdlib>

// LeakSanitizer (sanitizer builds): fontconfig keeps its configuration for
// the life of the process and never frees it; that is the system library's.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

int main(int argc, char** argv) {
  setenv("LANGUAGE", "en", 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  NSApplication::sharedApplication();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
