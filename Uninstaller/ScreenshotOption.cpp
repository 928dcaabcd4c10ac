// `--screenshot FILE.png`: the main window's picture once it is shown.
#include "ScreenshotOption.h"

#include <AppKit/AppKit.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// Checks every 50 ms; once the main window has been shown for two checks
// (so that the layout's first paint and the read-me are in place), grabs it.
class ScreenshotTaker : public NSObject {
 public:
  explicit ScreenshotTaker(std::string file) : fFile(std::move(file)) {}

  const NSMembers& members() const override {
    static const NSMembers table(NSObject::members(), {
        NSMethod("check:", &ScreenshotTaker::check),
    });
    return table;
  }

  void check(NSTimer* timer) {
    NSWindow* window = NSApp->mainWindow();
    if (window == nullptr || !window->isVisible() || ++fShownChecks < 2) return;
    timer->invalidate();
    fSaved = window->writePNGToFile(NSString(fFile));
    if (!fSaved) std::fprintf(stderr, "Uninstaller: cannot save the screenshot %s\n", fFile.c_str());
    NSApp->terminate(nullptr);
  }

  bool saved() const { return fSaved; }

 private:
  std::string fFile;
  int fShownChecks = 0;
  bool fSaved = false;
};

std::shared_ptr<ScreenshotTaker> gTaker;

}  // namespace

bool TakeScreenshotOption(int& argc, char* argv[], std::string* file) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--screenshot") != 0) continue;
    *file = argv[i + 1];
    for (int j = i; j + 2 <= argc; ++j) argv[j] = argv[j + 2];
    argc -= 2;
    return true;
  }
  return false;
}

void ScheduleScreenshot(const std::string& file) {
  NSApplication::sharedApplication();
  gTaker = std::make_shared<ScreenshotTaker>(file);
  NSTimer::scheduledTimerWithTimeInterval(0.05, gTaker.get(), "check:", nullptr, true);
}

bool ScreenshotWasSaved() { return gTaker && gTaker->saved(); }
