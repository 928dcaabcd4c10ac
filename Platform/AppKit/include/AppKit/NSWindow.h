// AppKit stand-in: windows, on top-level Qt widgets.
//
// The frame is in the platform's screen coordinates: origin at the bottom
// left of the screen, y upwards. It is the window's own area (the window
// manager draws its decorations outside of it), so a frame that is set is
// the frame read back, exactly for whole numbers.
//
// A sheet is a window-modal dialog of its parent window (see
// NSApplication::beginSheet and NSBeginAlertSheet).
//
// Threading: main thread only.
#pragma once

#include <AppKit/NSEvent.h>
#include <AppKit/NSResponder.h>
#include <AppKit/NSView.h>

#include <memory>

class NSWindowWidget;

class NSWindow : public NSResponder {
 public:
  // initWithContentRect: a hidden window with an empty content view.
  explicit NSWindow(NSRect contentRect);
  ~NSWindow() override;

  NSRect frame() const;
  // Moves and resizes the window. The stand-in does not animate: the window
  // is at its new frame when the call returns, displayed when `display`.
  void setFrame(NSRect frame, bool display, bool animate = false);
  // Puts the window in the middle of its screen, a little above the centre.
  void center();
  void makeKeyAndOrderFront(id sender);
  void orderFront(id sender);
  // Hides the window (a sheet leaves its parent).
  void orderOut(id sender);
  bool isVisible() const;
  // Closes the window: the delegate gets "windowWillClose:" first.
  void close();
  void performClose(id /*sender*/) { close(); }

  void setShowsResizeIndicator(bool flag);
  bool showsResizeIndicator() const { return fShowsResizeIndicator; }

  NSView* contentView() const { return fContentView.get(); }
  // The view fills the window and follows its size.
  void setContentView(std::shared_ptr<NSView> view);
  NSString title() const;
  void setTitle(const NSString& title);
  // Borrowed; told "windowWillClose:" (with the window) when it closes.
  void setDelegate(id delegate) { fDelegate = delegate; }
  id delegate() const { return fDelegate; }

  // Runs a nested event loop until the next event of the mask arrives for
  // this window (mouse events while the mouse is held go to the window that
  // got the press) and returns it, taken out of the queue so that no widget
  // sees it. Null when the window closes or the application ends first.
  std::shared_ptr<NSEvent> nextEventMatchingMask(NSEventMask mask);

  NSWindow* attachedSheet() const { return fAttachedSheet; }
  NSWindow* sheetParent() const { return fSheetParent; }

  // Stand-in only: saves the window's content as it is drawn now as a PNG
  // file (for documentation pictures and the programs' --screenshot).
  // False when the file cannot be written.
  bool writePNGToFile(const NSString& path) const;

  // Stand-in only.
  QWidget* qtWidget() const;
  static NSWindow* windowForWidget(const QWidget* widget);
  // Called by the application for sheets.
  void attachAsSheet(NSWindow* parent);
  void detachSheet();
  void contentResized();
  void userClosed();
  NSPoint locationInWindowOf(const QWidget* widget, double x, double y) const;

 private:
  std::unique_ptr<NSWindowWidget> fWidget;
  std::shared_ptr<NSView> fContentView;
  bool fShowsResizeIndicator = true;
  id fDelegate = nullptr;
  NSWindow* fAttachedSheet = nullptr;
  NSWindow* fSheetParent = nullptr;
  bool fClosing = false;
};
