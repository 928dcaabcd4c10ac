// The application on QApplication: one main loop, Qt's.
#include <AppKit/NSApplication.h>
#include <AppKit/NSNib.h>
#include <CoreFoundation/CFRunLoop.h>

#include <QtWidgets/QApplication>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

NSApplication* NSApp = nullptr;

namespace {

// QApplication keeps references to argc and argv for its whole life.
int gArgc = 1;
std::vector<char*> gArgv;
std::vector<std::string> gArgStorage;

void MakeQtApplication(int argc, const char* argv[]) {
  if (QCoreApplication::instance() != nullptr) return;
  gArgStorage.clear();
  for (int i = 0; i < argc; ++i) gArgStorage.emplace_back(argv[i]);
  if (gArgStorage.empty()) gArgStorage.emplace_back("application");
  gArgv.clear();
  for (std::string& arg : gArgStorage) gArgv.push_back(arg.data());
  gArgv.push_back(nullptr);
  gArgc = static_cast<int>(gArgStorage.size());
  new QApplication(gArgc, gArgv.data());  // lives as long as the process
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
  fRunning = true;
  QCoreApplication::exec();
  fRunning = false;
}

void NSApplication::stop(id) { QCoreApplication::exit(0); }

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
  NSWindow* main = nib->rootWindow() != nullptr ? nib->rootWindow()
                   : nib->windows().empty()    ? nullptr
                                               : nib->windows().front().get();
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
