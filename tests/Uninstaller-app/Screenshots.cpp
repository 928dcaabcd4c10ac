// The README's picture of the completion sheet with the log open:
//   uninstaller-screenshots OUT.png LOG.txt
// runs the window flow with a scripted engine that answers with the text of
// LOG.txt (a log of a real removal), unfolds the log and saves the sheet.
// Run it under Xvfb (xvfb-run -a) so that the fonts are the desktop's.
#include "ScriptedEngine.h"
#include "UninstallerController.h"

#include <AppKit/AppKit.h>

#include <QtCore/QCoreApplication>
#include <QtGui/QAbstractTextDocumentLayout>
#include <QtGui/QTextBlock>
#include <QtGui/QTextLayout>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QTextEdit>
#include <QtWidgets/QWidget>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

// The log opens scrolled to its end, where a line may be cut in half at the
// top. Scrolls up to the start of that line: the last line of text stays in
// view, since the log ends with a newline and so with an empty line.
void ScrollToWholeFirstLine(QTextEdit* log) {
  QScrollBar* bar = log->verticalScrollBar();
  const QTextCursor top = log->cursorForPosition(QPoint(1, 1));
  const QTextBlock block = top.block();
  const QTextLine line = block.layout()->lineForTextPosition(top.positionInBlock());
  if (!line.isValid()) return;
  const qreal y = log->document()->documentLayout()->blockBoundingRect(block).top() + line.y();
  if (y < bar->value()) bar->setValue(static_cast<int>(y));
}

}  // namespace

// Under LeakSanitizer: fontconfig's lifetime allocations are not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: uninstaller-screenshots OUT.png LOG.txt\n");
    return 2;
  }
  std::ifstream logFile(argv[2]);
  std::stringstream log;
  log << logFile.rdbuf();
  if (!logFile) {
    std::fprintf(stderr, "cannot read %s\n", argv[2]);
    return 1;
  }

  NSApplication::sharedApplication();
  std::string error;
  std::shared_ptr<NSNib> nib = NSNib::loadNibNamed("Uninstaller", *NSBundle::mainBundle(), NSApp, &error);
  if (!nib) {
    std::fprintf(stderr, "cannot load the layout: %s\n", error.c_str());
    return 1;
  }
  auto* controller = dynamic_cast<UninstallerController*>(nib->objects().front().get());
  NSWindow* mainWindow = nib->rootWindow();
  NSApp->setMainWindow(mainWindow);
  mainWindow->makeKeyAndOrderFront(nullptr);

  ScriptedEngine::Script({{0, log.str()}});
  controller->checkRestartSheetDidEnd(nullptr, NSAlertDefaultReturn, nullptr);
  controller->toggleCompleteMoreInfo(nullptr);
  QCoreApplication::processEvents();
  if (auto* log = qobject_cast<QTextEdit*>(controller->fCompleteUninstallLog->qtWidget())) {
    ScrollToWholeFirstLine(log);
    QCoreApplication::processEvents();
  }

  if (!controller->fCompleteWindow->writePNGToFile(NSString(argv[1]))) {
    std::fprintf(stderr, "cannot save %s\n", argv[1]);
    return 1;
  }
  return 0;
}
