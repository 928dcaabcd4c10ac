// UninstallerController: the uninstaller's window flow. One instance is made
// by the main layout and is the target of every button.
//
// Flow: a confirmation sheet (two for the variant with the extra warning),
// then the uninstall engine, run on the main thread; then the completion
// sheet with its folding log, or an error sheet. A user who declines or
// cancels the authentication sees nothing: that was their choice, not a
// failure.
//
// Threading: main thread only. The engine blocks the main thread for the
// whole uninstall; its watcher thread never touches these objects.
#pragma once

#include <AppKit/AppKit.h>

#include <memory>

class UninstallerController : public NSObject {
 public:
  UninstallerController() = default;
  ~UninstallerController() override;

  const NSMembers& members() const override;
  void awakeFromNib() override;

  // Actions (the sender is ignored).
  void uninstall(id sender);
  void uninstallWithWarning(id sender);
  void toggleCompleteMoreInfo(id sender);
  void restartNow(id sender);
  void quitNow(id sender);

  // Sheet callbacks; the context is always null.
  void checkRestartSheetDidEnd(NSWindow* sheet, NSInteger returnCode, void* contextInfo);
  void doWarningAfterRestartSheet(NSWindow* sheet, NSInteger returnCode, void* contextInfo);
  void restartNowSheetDidEnd(NSWindow* sheet, NSInteger returnCode, void* contextInfo);
  void emptySheetDidEnd(NSWindow* sheet, NSInteger returnCode, void* contextInfo);

  // Shows the completion sheet.
  void restart();
  void reportError(long error);
  // The error sheet for a removal that ran and failed (kHelperErrFailed):
  // it says so and shows the end of the log, which tells why.
  void reportRemovalFailure(long error, const NSString& log);

  // Alert sheets on the read-me's window. Every text argument is a key of
  // the strings table, or nil; a nil default button is "okButton". The
  // shorter forms end with emptySheetDidEnd:returnCode:contextInfo:.
  void runAlertWithTitle(const NSString& title, const NSString& message,
                         const NSString& defaultButton, const NSString& alternateButton,
                         const NSString& otherButton, const SEL& endAction);
  void runAlertWithTitle(const NSString& title, const NSString& message,
                         const NSString& defaultButton, const NSString& alternateButton,
                         const NSString& otherButton);
  void runAlertWithTitle(const NSString& title, const NSString& message,
                         const NSString& defaultButton, const NSString& alternateButton);
  void runAlertWithTitle(const NSString& title, const NSString& message,
                         const NSString& defaultButton);
  void runAlertWithTitle(const NSString& title, const NSString& message);

  // Outlets (borrowed; the layout owns the views and windows).
  NSTextView* fReadMe = nullptr;
  NSWindow* fCompleteWindow = nullptr;
  NSTextField* fCompleteTitle = nullptr;
  NSTextField* fCompleteMessage = nullptr;
  NSTextView* fCompleteUninstallLog = nullptr;
  NSButton* fCompleteRestartButton = nullptr;
  NSButton* fCompleteDoneButton = nullptr;
  NSButton* fCompleteMoreInfoToggleButton = nullptr;
  NSButton* fRemoveMidiDevices = nullptr;  // may be left unconnected
  char fCompleteMoreInfoVisible = 0;

 private:
  // Holds the log's scroll view while it is folded away (out of the window).
  std::shared_ptr<NSScrollView> fCompleteUninstallLogScroller;
};
