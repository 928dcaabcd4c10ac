// The Uninstaller's program with the scripted engine, for the tests that
// drive its windows as a person does (a real X server, a window manager,
// real key presses, a screen reader's view) and for the pictures of its
// sheets:
//   scripted-uninstaller [--screenshot-sheets PREFIX]
// Each engine run answers with success and the log in ORLET_SCRIPTED_LOG (a
// file), and prints "engine ran" to standard output, so the test sees
// whether a key started the removal. With --screenshot-sheets it goes
// through the flow by itself and saves PREFIX-confirm.png,
// PREFIX-warning.png, PREFIX-complete.png and PREFIX-complete-log.png (each
// sheet on its main window, as the screen shows them), then quits.
#include "ScriptedEngine.h"
#include "UninstallerController.h"

#include <AppKit/AppKit.h>
#include <Posix.h>

#include <QtCore/QTimer>
#include <QtGui/QPixmap>
#include <QtGui/QScreen>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

// Under LeakSanitizer: fontconfig's lifetime allocations are not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

std::string ScriptedLog() {
  const char* path = std::getenv("ORLET_SCRIPTED_LOG");
  if (path == nullptr) return "Removed everything.\n";
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The screen where the main window and its sheet stand, with the window
// manager's frames: what a person sees.
bool SaveScreenArea(const std::string& file) {
  QWidget* main = NSApp->mainWindow()->qtWidget();
  QRect area = main->frameGeometry();
  if (NSWindow* sheet = NSApp->mainWindow()->attachedSheet()) area |= sheet->qtWidget()->frameGeometry();
  QScreen* screen = main->screen();
  const QPixmap picture = screen->grabWindow(0, area.x(), area.y(), area.width(), area.height());
  const bool saved = !picture.isNull() && picture.save(QString::fromStdString(file), "PNG");
  if (!saved) std::fprintf(stderr, "cannot save %s\n", file.c_str());
  return saved;
}

// Clicks the named button of the sheet on the main window (or of the main
// window when it has none); false when there is no such button.
bool ClickButton(const char* name) {
  NSWindow* window = NSApp->mainWindow()->attachedSheet();
  if (window == nullptr) window = NSApp->mainWindow();
  auto* button = window->qtWidget()->findChild<QAbstractButton*>(name);
  if (button == nullptr) {
    std::fprintf(stderr, "no button %s\n", name);
    return false;
  }
  button->click();
  return true;
}

// Runs the steps one by one, each once the window system has shown what the
// step before did; a step that fails ends the program with status 1.
void RunSteps(std::vector<std::function<bool()>> steps) {
  auto remaining = std::make_shared<std::vector<std::function<bool()>>>(std::move(steps));
  auto next = std::make_shared<std::function<void()>>();
  *next = [remaining, next] {
    if (remaining->empty()) {
      NSApp->terminate(nullptr);
      return;
    }
    std::function<bool()> step = remaining->front();
    remaining->erase(remaining->begin());
    if (!step()) {
      QCoreApplication::exit(1);
      return;
    }
    QTimer::singleShot(400, *next);
  };
  QTimer::singleShot(800, *next);
}

void ScheduleScreenshots(const std::string& prefix) {
  RunSteps({
      [] { return ClickButton("uninstallButton"); },
      [prefix] { return SaveScreenArea(prefix + "-confirm.png"); },
      [] { return ClickButton("alertDefault"); },
      [prefix] { return SaveScreenArea(prefix + "-warning.png"); },
      [] { return ClickButton("alertDefault"); },
      [prefix] { return SaveScreenArea(prefix + "-complete.png"); },
      [] { return ClickButton("fCompleteMoreInfoToggleButton"); },
      [prefix] { return SaveScreenArea(prefix + "-complete-log.png"); },
  });
}

}  // namespace

int main(int argc, char* argv[]) {
  if (PosixIgnoreSIGPIPE() != 0) return 1;
  std::string prefix;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--screenshot-sheets") == 0) prefix = argv[i + 1];
  }
  const std::string log = ScriptedLog();
  ScriptedEngine::Script(std::vector<ScriptedEngine::Answer>(16, {0, log}));
  ScriptedEngine::Observe([] {
    std::printf("engine ran\n");
    std::fflush(stdout);
    return std::string();
  });
  NSApplication::sharedApplication();
  if (!prefix.empty()) ScheduleScreenshots(prefix);
  return NSApplicationMain(1, const_cast<const char**>(argv));
}
