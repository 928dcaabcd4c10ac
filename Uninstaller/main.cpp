// The Uninstaller's entry: a Cocoa-style application whose main layout makes
// the UninstallerController.
//
// The helper tool is reached over pipes; a tool that dies mid-answer must
// give the engine an error, not kill the application with SIGPIPE, so that
// signal is ignored before anything else runs.

#include "ScreenshotOption.h"

#include <AppKit/AppKit.h>
#include <Posix.h>

#include <string>

int main(int argc, char* argv[]) {
  const int error = PosixIgnoreSIGPIPE();
  if (error != 0) return error;

  std::string screenshot;
  const bool takeScreenshot = TakeScreenshotOption(argc, argv, &screenshot);
  if (takeScreenshot) ScheduleScreenshot(screenshot);

  const int status = NSApplicationMain(argc, const_cast<const char**>(argv));
  if (takeScreenshot && status == 0 && !ScreenshotWasSaved()) return 1;
  return status;
}
