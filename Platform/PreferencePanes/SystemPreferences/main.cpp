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
//   SystemPreferences --help | --version
//
// Qt's own options (-style Fusion, -platform offscreen, -reverse, ...) are
// left to Qt.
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
#include <Base/OrletRoot.h>

#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr const char* kUsage =
    "usage: SystemPreferences [--pane NAME|PATH] [--screenshot FILE.png] [--settle-ms N] "
    "[--report-first-frame] [QT OPTIONS]\n"
    "       SystemPreferences --list | --help | --version\n";

int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

int Help() {
  std::fputs(kUsage, stdout);
  std::fputs("\n"
             "Shows a settings pane in its own window. Without --pane, the first pane found.\n"
             "  --list                the panes found, NAME and PATH, one per line\n"
             "  --pane NAME|PATH      the pane to show: a name from --list or a bundle's path\n"
             "  --screenshot FILE     save the window as a PNG once it has settled, then quit\n"
             "  --settle-ms N         how long to let it settle first (default 500)\n"
             "  --report-first-frame  print \"first-frame\" once the window is painted\n"
             "Qt's own options, such as -style Fusion or -reverse, are taken as Qt takes them.\n",
             stdout);
  return 0;
}

// Qt's standard options (QApplication and QGuiApplication): those taking a
// value, in both the "-style Fusion" and "-style=Fusion" forms, and those
// without. They stay in argv for QApplication to take.
bool IsQtOption(const std::string& arg, bool* takesValue) {
  static const char* const kWithValue[] = {"-style", "-stylesheet", "-platform", "-platformpluginpath",
                                           "-platformtheme", "-plugin", "-qmljsdebugger", "-display",
                                           "-geometry", "-qwindowgeometry", "-qwindowicon", "-qwindowtitle",
                                           "-title", "-session", "-name", "-dialogs"};
  static const char* const kWithout[] = {"-reverse", "-nograb", "-dograb", "-sync", "-widgetcount"};
  for (const char* option : kWithValue) {
    const std::string name = option;
    if (arg == name) {
      *takesValue = true;
      return true;
    }
    if (arg.rfind(name + "=", 0) == 0) {
      *takesValue = false;
      return true;
    }
  }
  for (const char* option : kWithout) {
    if (arg == option) {
      *takesValue = false;
      return true;
    }
  }
  return false;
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
    bool takesValue = false;
    if (arg == "--help" || arg == "-h") {
      return Help();
    } else if (arg == "--version") {
      std::printf("SystemPreferences %s\n", ORLET_VERSION);
      return 0;
    } else if (IsQtOption(arg, &takesValue)) {
      if (takesValue && ++i >= argc) return Usage();
    } else if (arg == "--list") {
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

  // The panes' folders hang below ORLET_ROOT.
  if (const base::OrletRoot root = base::ReadOrletRoot(); !root.usable) {
    std::fprintf(stderr, "SystemPreferences: %s\n", root.error.c_str());
    return 1;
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
