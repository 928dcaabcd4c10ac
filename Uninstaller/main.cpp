// The Uninstaller's entry: a Cocoa-style application whose main layout makes
// the UninstallerController.
//
// The helper tool is reached over pipes; a tool that dies mid-answer must
// give the engine an error, not kill the application with SIGPIPE, so that
// signal is ignored before anything else runs.

#include "ScreenshotOption.h"

#include <AppKit/AppKit.h>
#include <Posix.h>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char* argv[]) {
  // Asked from a terminal, it says what it is and starts nothing.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::printf("usage: Uninstaller [--screenshot FILE.png] [QT OPTIONS]\n"
                  "\n"
                  "Removes the Orlet support software: shows what it removes, asks for an\n"
                  "administrator's password, removes it and shows the log. The saved levels\n"
                  "in the shared preferences file are kept.\n"
                  "  --screenshot FILE  save the main window as a PNG, then quit\n"
                  "  --version          print the version\n");
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("Uninstaller %s\n", ORLET_VERSION);
      return 0;
    }
  }

  const int error = PosixIgnoreSIGPIPE();
  if (error != 0) return error;

  std::string screenshot;
  const bool takeScreenshot = TakeScreenshotOption(argc, argv, &screenshot);
  if (takeScreenshot) ScheduleScreenshot(screenshot);

  const int status = NSApplicationMain(argc, const_cast<const char**>(argv));
  if (takeScreenshot && status == 0 && !ScreenshotWasSaved()) return 1;
  return status;
}
