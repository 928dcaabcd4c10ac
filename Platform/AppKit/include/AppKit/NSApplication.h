// AppKit stand-in: the application, on QApplication.
//
// There is one main loop, Qt's. NSApplicationMain makes the application,
// loads the main bundle's main layout (Info.plist NSMainNibFile, a Qt
// Designer .ui file among the resources) with the application as its owner,
// shows its main window and runs the loop until terminate:. The bundle's
// CFBundleIconFile (a resource) is the windows' icon. Ctrl+Q, the desktop's
// Quit, is terminate: from any window while the loop runs.
#pragma once

#include <AppKit/NSResponder.h>
#include <AppKit/NSWindow.h>

#include <memory>
#include <vector>

class NSNib;

enum : NSInteger {
  NSRunStoppedResponse = -1000,
  NSRunAbortedResponse = -1001,
  NSRunContinuesResponse = -1002,
};

class NSApplication : public NSResponder {
 public:
  // Makes the application (and the QApplication, when there is none yet) on
  // first use; sets NSApp.
  static NSApplication* sharedApplication();
  // "terminate:" and "stop:", so that a layout's button can send them to the
  // application (target "NSApplication", see Platform/Foundation/README.md).
  const NSMembers& members() const override;

  // Runs the main loop until terminate: or stop:.
  void run();
  bool isRunning() const { return fRunning; }
  void stop(id sender);
  // Ends the main loop; NSApplicationMain then returns 0 (a library does not
  // call exit()).
  void terminate(id sender);

  // Shows `sheet` as a window-modal dialog of `docWindow` and returns at
  // once. endSheet later calls `didEndSelector` (sheet, return code,
  // context) on the delegate; the sheet stays on screen until it is ordered
  // out, usually by that method.
  void beginSheet(NSWindow* sheet, NSWindow* docWindow, id modalDelegate, SEL didEndSelector,
                  void* contextInfo);
  void endSheet(NSWindow* sheet) { endSheet(sheet, NSRunStoppedResponse); }
  void endSheet(NSWindow* sheet, NSInteger returnCode);

  // Calls `action` on `target` with `sender`; false without either, or when
  // the target has no such method.
  bool sendAction(const SEL& action, id target, id sender);

  // Keeps a layout's windows and objects for the life of the application.
  void keepNib(std::shared_ptr<NSNib> nib);
  // Stand-in only: lets the kept layouts go (before the QApplication does).
  void releaseNibs();
  NSWindow* mainWindow() const { return fMainWindow; }
  void setMainWindow(NSWindow* window) { fMainWindow = window; }

 private:
  struct Sheet {
    NSWindow* sheet;
    id delegate;
    SEL didEnd;
    void* context;
  };
  std::vector<Sheet> fSheets;
  std::vector<std::shared_ptr<NSNib>> fNibs;
  NSWindow* fMainWindow = nullptr;
  bool fRunning = false;
};

extern NSApplication* NSApp;

// Makes the application, loads the main layout, runs; returns the exit status
// (0 after terminate:, 1 when the main layout cannot be loaded).
int NSApplicationMain(int argc, const char* argv[]);
