// Makes the pictures of the pane in docs/screenshots: the pane as
// SystemPreferences shows it (the host's own window code), against a
// simulated Orlet with the demonstration's levels, streaming at 48 kHz, one
// picture per tab.
//
//   SettingsPaneScreenshots OUTPUT_DIR [SUFFIX] [--dark] [--small|--large]
//
// writes OUTPUT_DIR/settingspane-levels[SUFFIX].png and
// settingspane-about[SUFFIX].png. Run it under xvfb-run (or offscreen); the
// language follows LANGUAGE and the scale QT_SCALE_FACTOR as for any
// program. --dark gives the application a dark style that keeps the light
// default's link blue; --small shows the window at its minimum size,
// --large at 1000 x 720.
#include "CorvaneUsbOrletPreferencePane.h"
#include "OrletSimFixture.h"
#include "PaneHost.h"

#include <AppKit/AppKit.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QProcess>
#include <QtGui/QPalette>
#include <QtGui/QPixmap>
#include <QtWidgets/QApplication>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QWidget>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

// Lets the window lay out and paint; waits on events only.
void Settle(std::chrono::milliseconds time) {
  const auto end = std::chrono::steady_clock::now() + time;
  while (std::chrono::steady_clock::now() < end) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

}  // namespace

// LeakSanitizer (sanitizer builds): fontconfig's configuration lives as long
// as the process; the system library's, not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: SettingsPaneScreenshots OUTPUT_DIR [SUFFIX]\n");
    return 2;
  }
  const std::string out = argv[1];
  const std::string suffix = argc > 2 ? argv[2] : "";
  bool dark = false;
  std::string size;
  for (int i = 3; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--dark") dark = true;
    if (option == "--small" || option == "--large") size = option;
  }
  NSApplication::sharedApplication();
  if (dark) {
    QPalette palette(QColor(0x3c, 0x3c, 0x3c), QColor(0x2b, 0x2b, 0x2b));
    palette.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    palette.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
    palette.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
    palette.setColor(QPalette::Base, QColor(0x23, 0x23, 0x23));
    palette.setColor(QPalette::Link, QColor(0x00, 0x00, 0xff));
    QApplication::setPalette(palette);
  }

  OrletSim sim;
  const std::string root = sim.Directory() + "/root";
  std::filesystem::create_directories(root + "/home");
  setenv("ORLET_ROOT", root.c_str(), 1);
  setenv("HOME", (root + "/home").c_str(), 1);
  unsetenv("XDG_CONFIG_HOME");
  if (QProcess::execute(QString::fromStdString(OrletSim::BinaryPath()), {"install-driver", "--version", "2.1.0"}) != 0)
    return 1;
  const std::string id = std::to_string(sim.Plug({"--firmware", "0x0105"}));
  sim.Command({"set-level", id, "0", "24"});
  sim.Command({"set-level", id, "1", "-160"});
  sim.Command({"set-level", id, "2", "-480"});
  sim.Command({"stream", id, "48000"});

  auto host = std::make_shared<PaneHost>();
  if (!host->open(PaneLocation{"SettingsPane", SETTINGS_PANE_BUNDLE})) return 1;
  auto* tabs = host->window()->qtWidget()->findChild<QTabWidget*>("mTabView");
  if (tabs == nullptr) return 1;
  QWidget* window = host->window()->qtWidget();
  if (size == "--small") window->resize(window->minimumSize());
  if (size == "--large") window->resize(1000, 720);
  const char* names[] = {"levels", "about"};
  for (int tab = 0; tab < 2; ++tab) {
    tabs->setCurrentIndex(tab);
    Settle(std::chrono::milliseconds(400));
    const std::string path = out + "/settingspane-" + names[tab] + suffix + ".png";
    if (!host->saveScreenshot(path)) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
    std::printf("%s\n", path.c_str());
  }
  host.reset();
  return 0;
}
