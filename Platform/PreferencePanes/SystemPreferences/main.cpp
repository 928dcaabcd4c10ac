// SystemPreferences: the preferences host.
//
//   SystemPreferences --list                 the panes found, one per line
//   SystemPreferences --pane NAME|PATH       open one pane
//       [--screenshot FILE.png]              save the window once the pane is shown
//                                            and has settled, then close in order
//       [--settle-ms N]                      the settle time (default 500)
//       [--report-first-frame]               print "first-frame" on standard output
//                                            once the first frame is painted
//   SystemPreferences                        open the first pane found
//
// Exit status: 0 after an orderly close; 1 when the pane is not found or its
// bundle is broken (after showing why, when a screenshot was asked for, or
// once the window is closed; a library that aborts or crashes while it loads
// counts as broken); 2 for a usage error. A pane that crashes the host later
// is named on standard error before the host ends with that signal.
#include "BundleProbe.h"
#include "PaneHost.h"
#include "PaneSearch.h"
#include "SignalEvents.h"

#include <AppKit/AppKit.h>

#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: SystemPreferences [--pane NAME|PATH] [--screenshot FILE.png] [--settle-ms N] "
               "[--report-first-frame]\n"
               "       SystemPreferences --list\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string paneArgument;
  std::string screenshot;
  int settleMs = 500;
  bool list = false;
  bool reportFirstFrame = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--list") {
      list = true;
    } else if (arg == "--pane" && i + 1 < argc) {
      paneArgument = argv[++i];
    } else if (arg == "--screenshot" && i + 1 < argc) {
      screenshot = argv[++i];
    } else if (arg == "--settle-ms" && i + 1 < argc) {
      char* end = nullptr;
      const long value = std::strtol(argv[++i], &end, 10);
      if (end == nullptr || *end != '\0' || value < 0 || value > 60000) return Usage();
      settleMs = static_cast<int>(value);
    } else if (arg == "--report-first-frame") {
      reportFirstFrame = true;
    } else {
      return Usage();
    }
  }

  if (list) {
    for (const PaneLocation& pane : FindPanes()) std::printf("%s\t%s\n", pane.name.c_str(), pane.path.c_str());
    return 0;
  }

  PaneLocation location;
  if (paneArgument.empty()) {
    const auto panes = FindPanes();
    if (panes.empty()) {
      std::fprintf(stderr, "SystemPreferences: no preference panes found\n");
      return 1;
    }
    location = panes.front();
  } else if (!ResolvePane(paneArgument, location)) {
    std::fprintf(stderr, "SystemPreferences: no preference pane %s\n", paneArgument.c_str());
    return 1;
  }

  // Before Qt starts any thread: the probe loads the library in a child.
  const std::string brokenLibrary = ProbePaneLibrary(location);

  QApplication qtApp(argc, argv);
  NSApplication* app = NSApplication::sharedApplication();
  QApplication::setApplicationName("SystemPreferences");
  QApplication::setQuitOnLastWindowClosed(false);  // the host ends through quit()

  int status = 0;
  {
    auto host = std::make_shared<PaneHost>();
    std::weak_ptr<PaneHost> weakHost = host;
    if (!InstallSignalEvents([weakHost](int) {
          if (auto h = weakHost.lock()) h->quit();
        })) {
      std::fprintf(stderr, "SystemPreferences: cannot watch for signals\n");
      return 1;
    }
    if (reportFirstFrame) {
      host->setFirstFrameCallback([] {
        std::printf("first-frame\n");
        std::fflush(stdout);
      });
    }
    bool opened = false;
    if (brokenLibrary.empty()) {
      ReportCrashesOfPane(location);
      opened = host->open(location);
    } else {
      host->showBroken(location, brokenLibrary);
    }
    if (!opened) status = 1;
    if (!screenshot.empty()) {
      PaneHost* shown = host.get();
      QTimer::singleShot(std::chrono::milliseconds(settleMs), host->window()->qtWidget(), [shown, screenshot, &status]() {
        if (!shown->saveScreenshot(screenshot)) {
          std::fprintf(stderr, "SystemPreferences: cannot write %s\n", screenshot.c_str());
          status = 1;
        }
        shown->quit();
      });
    }
    app->run();
    host->quit();  // already done after a close or a signal; orderly either way
  }
  return status;
}
