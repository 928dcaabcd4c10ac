// The application on QApplication: one main loop, Qt's.
#include <AppKit/NSApplication.h>
#include <AppKit/NSNib.h>
#include <CoreFoundation/CFRunLoop.h>

#include <QtGui/QIcon>
#include <QtGui/QKeyEvent>
#include <QtGui/QKeySequence>
#include <QtWidgets/QApplication>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

// Brings the application up on Qt, runs its main loop and takes it down again. NSApplicationMain
// makes the QApplication, gets the shared NSApplication, loads the bundle's main layout with that
// object as owner, shows a window and blocks in run until stop or terminate makes Qt's loop
// return. Only then does it release the nibs, while the QApplication still exists. A sheet has a
// record in fSheets from beginSheet until endSheet, which reports the result to the delegate.
NSApplication* NSApp = nullptr;

namespace {

// QApplication keeps references to argc and argv for its whole life.
int gArgc = 1;
std::vector<char*> gArgv;
std::vector<std::string> gArgStorage;

// The first call decides the arguments and later ones do nothing, so NSApplicationMain must call
// this before sharedApplication, which would otherwise put in its placeholder name. With argc 0
// the result is one argument, "application", and gArgc is 1.
void MakeQtApplication(int argc, const char* argv[]) {
  if (QCoreApplication::instance() != nullptr) return;
  gArgStorage.clear();
  for (int i = 0; i < argc; ++i) gArgStorage.emplace_back(argv[i]);
  if (gArgStorage.empty()) gArgStorage.emplace_back("application");
  gArgv.clear();
  // Pointers are taken only once all the strings are stored: growing gArgStorage moves its strings
  // and would leave earlier pointers dangling.
  for (std::string& arg : gArgStorage) gArgv.push_back(arg.data());
  gArgv.push_back(nullptr);
  gArgc = static_cast<int>(gArgStorage.size());
  new QApplication(gArgc, gArgv.data());  // lives as long as the process
}

// The application menu's Quit: the desktop's Quit keys (Ctrl+Q) end the
// application from any of its windows, a sheet included, as terminate: does.
class QuitKeyEquivalent : public QObject {
 protected:
  bool eventFilter(QObject* target, QEvent* event) override {
    if (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(event);
      const bool quit = key->matches(QKeySequence::Quit) ||
                        (key->key() == Qt::Key_Q && key->modifiers() == Qt::ControlModifier);
      // Accepting the ShortcutOverride makes Qt send the key on as a plain KeyPress instead of
      // matching it to a shortcut, and that KeyPress then terminates. Qt also passes keys through
      // the native window object, so anything but a widget is let by.
      if (target->isWidgetType() && quit && NSApp != nullptr) {
        if (event->type() == QEvent::KeyPress) NSApp->terminate(nullptr);
        event->accept();
        return true;
      }
    }
    return QObject::eventFilter(target, event);
  }
};

void InstallQuitKeyEquivalent() {
  static QuitKeyEquivalent* filter = nullptr;
  if (filter != nullptr || QCoreApplication::instance() == nullptr) return;
  filter = new QuitKeyEquivalent;
  filter->setParent(QCoreApplication::instance());
  QCoreApplication::instance()->installEventFilter(filter);
}

}  // namespace

NSApplication* NSApplication::sharedApplication() {
  if (NSApp == nullptr) {
    const char* name[] = {"application"};
    MakeQtApplication(1, name);
    NSApp = new NSApplication;
    CFRunLoopStandInSetMainLoopServesWindows();
  }
  return NSApp;
}

const NSMembers& NSApplication::members() const {
  static const NSMembers table(NSResponder::members(), {
      NSMethod("terminate:", &NSApplication::terminate),
      NSMethod("stop:", &NSApplication::stop),
  });
  return table;
}

void NSApplication::run() {
  InstallQuitKeyEquivalent();
  fRunning = true;
  QCoreApplication::exec();
  fRunning = false;
}

void NSApplication::stop(id) { QCoreApplication::exit(0); }

// Only hides the windows of kept nibs and asks the loop to return. Nothing is destroyed here, so
// the caller, often a control in one of those windows, can finish its event.
void NSApplication::terminate(id) {
  for (auto& nib : fNibs) {
    for (auto& window : nib->windows()) window->orderOut(nullptr);
  }
  QCoreApplication::exit(0);
}

void NSApplication::beginSheet(NSWindow* sheet, NSWindow* docWindow, id modalDelegate, SEL didEndSelector,
                               void* contextInfo) {
  if (sheet == nullptr) return;
  fSheets.push_back(Sheet{sheet, modalDelegate, std::move(didEndSelector), contextInfo});
  if (docWindow != nullptr) sheet->attachAsSheet(docWindow);
  sheet->makeKeyAndOrderFront(nullptr);
}

void NSApplication::endSheet(NSWindow* sheet, NSInteger returnCode) {
  auto found = std::find_if(fSheets.begin(), fSheets.end(), [sheet](const Sheet& s) { return s.sheet == sheet; });
  if (found == fSheets.end()) return;
  // The record is copied and erased before the delegate is called, because the delegate may begin
  // or end sheets itself and so change fSheets. A second endSheet for the same sheet finds no
  // record and does nothing.
  const Sheet ended = *found;
  fSheets.erase(found);
  // The sheet stays on screen: the did-end method usually orders it out.
  if (ended.delegate != nullptr) ended.delegate->performSheetSelector(ended.didEnd, sheet, returnCode, ended.context);
}

bool NSApplication::sendAction(const SEL& action, id target, id sender) {
  if (action.isNull() || target == nullptr) return false;
  return target->performSelector(action, sender);
}

void NSApplication::keepNib(std::shared_ptr<NSNib> nib) {
  if (nib) fNibs.push_back(std::move(nib));
}

// The borrowed window pointers go first, then the nibs. Swapping them into a local leaves fNibs
// already empty while their destructors run.
void NSApplication::releaseNibs() {
  fMainWindow = nullptr;
  fSheets.clear();
  std::vector<std::shared_ptr<NSNib>> nibs;
  nibs.swap(fNibs);
}

int NSApplicationMain(int argc, const char* argv[]) {
  MakeQtApplication(argc, argv);
  NSApplication* app = NSApplication::sharedApplication();
  std::shared_ptr<NSBundle> bundle = NSBundle::mainBundle();
  // The application's icon (CFBundleIconFile among its resources) is every
  // window's, as the desktop shows it in title bars and task switchers.
  if (const NSString icon = bundle->stringForInfoDictionaryKey("CFBundleIconFile"); icon.length() > 0) {
    if (const NSString path = bundle->pathForResource(icon, NSString()); !path.isNil()) {
      QApplication::setWindowIcon(QIcon(QString::fromStdString(path.UTF8String())));
    }
  }
  const NSString nibName = bundle->stringForInfoDictionaryKey("NSMainNibFile");
  if (nibName.isNil()) {
    std::fprintf(stderr, "%s: the Info.plist names no NSMainNibFile\n", argc > 0 ? argv[0] : "application");
    return 1;
  }
  std::string error;
  std::shared_ptr<NSNib> nib = NSNib::loadNibNamed(nibName, *bundle, app, &error);
  if (!nib) {
    std::fprintf(stderr, "%s: cannot load %s: %s\n", argc > 0 ? argv[0] : "application",
                 nibName.UTF8String().c_str(), error.c_str());
    return 1;
  }
  // The root window is preferred, then the first window in the layout. With neither, main is null
  // and the loop runs with no window shown.
  NSWindow* main = nib->rootWindow() != nullptr ? nib->rootWindow()
                   : nib->windows().empty()    ? nullptr
                                               : nib->windows().front().get();
  // fNibs now keeps the nib alive, and with it the raw pointer in main; the local reference is
  // dropped so that it does not outlast releaseNibs.
  app->keepNib(nib);
  nib.reset();
  if (main != nullptr) {
    app->setMainWindow(main);
    main->makeKeyAndOrderFront(nullptr);
  }
  app->run();
  app->releaseNibs();
  return 0;
}
