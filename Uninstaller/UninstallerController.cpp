/*
 * Runs the uninstall as a chain of sheets on the read-me's window. Opening a sheet names the
 * method that takes its answer as a selector string, and the table in members() ties that string
 * to code. Agreement leads to checkRestartSheetDidEnd, which runs the engine, copies its log into
 * the completion window and then opens either that window or an error sheet. The restart itself is
 * a separate step, asked for by Apple event when restartNow is called. The log's fold state is
 * shared between awakeFromNib, which sets it up, and toggleCompleteMoreInfo, which flips it.
 */
#include "UninstallerController.h"

#include "NSBundle+CorvaneUninstaller.h"
#include "UninstallerEngine.h"

#include <Carbon/AppleEvents.h>
#include <Carbon/Processes.h>
#include <PrivSec.h>

namespace {

NSString Localized(const NSString& key) {
  return CorvaneUninstaller::localizedStringForKey(*NSBundle::mainBundle(), key);
}

// A descriptor that owns nothing yet, so that clean-up can tell whether it
// was made.
AEDesc NullDescriptor() {
  AEDesc desc;
  // Sets the type to typeNull, which is the value restartNow tests before it disposes of a
  // descriptor.
  AEInitializeDesc(&desc);
  return desc;
}

}  // namespace

NS_REGISTER_CLASS(UninstallerController);

UninstallerController::~UninstallerController() = default;

const NSMembers& UninstallerController::members() const {
  // Built once, on the first call, on top of NSObject's own entries. The names are plain strings,
  // so renaming a sheet callback means changing it here and wherever a sheet is opened with it;
  // the compiler does not compare the two.
  static const NSMembers table(NSObject::members(), {
      NSMethod("uninstall:", &UninstallerController::uninstall),
      NSMethod("uninstallWithWarning:", &UninstallerController::uninstallWithWarning),
      NSMethod("toggleCompleteMoreInfo:", &UninstallerController::toggleCompleteMoreInfo),
      NSMethod("restartNow:", &UninstallerController::restartNow),
      NSMethod("quitNow:", &UninstallerController::quitNow),
      NSMethod("checkRestartSheetDidEnd:returnCode:contextInfo:",
               &UninstallerController::checkRestartSheetDidEnd),
      NSMethod("doWarningAfterRestartSheet:returnCode:contextInfo:",
               &UninstallerController::doWarningAfterRestartSheet),
      NSMethod("restartNowSheetDidEnd:returnCode:contextInfo:",
               &UninstallerController::restartNowSheetDidEnd),
      NSMethod("emptySheetDidEnd:returnCode:contextInfo:",
               &UninstallerController::emptySheetDidEnd),
      NSMethod("restart", &UninstallerController::restart),
      NSOutlet("fReadMe", &UninstallerController::fReadMe),
      NSOutlet("fCompleteWindow", &UninstallerController::fCompleteWindow),
      NSOutlet("fCompleteTitle", &UninstallerController::fCompleteTitle),
      NSOutlet("fCompleteMessage", &UninstallerController::fCompleteMessage),
      NSOutlet("fCompleteUninstallLog", &UninstallerController::fCompleteUninstallLog),
      NSOutlet("fCompleteRestartButton", &UninstallerController::fCompleteRestartButton),
      NSOutlet("fCompleteDoneButton", &UninstallerController::fCompleteDoneButton),
      NSOutlet("fCompleteMoreInfoToggleButton", &UninstallerController::fCompleteMoreInfoToggleButton),
      NSOutlet("fRemoveMidiDevices", &UninstallerController::fRemoveMidiDevices),
  });
  return table;
}

void UninstallerController::awakeFromNib() {
  const std::shared_ptr<NSBundle> bundle = NSBundle::mainBundle();
  NSString readMe = bundle->pathForResource("readme", "rtfd");
  // The rtfd form is preferred and the rtf one is the fallback. With neither in the bundle the
  // view keeps its contents and the window is not centred.
  if (!readMe) readMe = bundle->pathForResource("readme", "rtf");
  if (readMe) {
    fReadMe->readRTFDFromFile(readMe);
    fReadMe->window()->center();
  }

  // The log's scroll view leaves the window while the log is folded away;
  // this reference keeps it alive until it comes back.
  fCompleteUninstallLogScroller = fCompleteUninstallLog->enclosingScrollView()->retained<NSScrollView>();

  // The layout shows the log; fold it away so that the completion sheet
  // opens short.
  fCompleteMoreInfoVisible = 1;
  // The flag was just set to 1, so this call takes the folding branch and leaves it at 0. It has
  // to come after the scroll view reference is stored, because the toggle works through that
  // reference.
  toggleCompleteMoreInfo(nullptr);
}

void UninstallerController::uninstall(id /*sender*/) {
  // Only asks; nothing is removed until checkRestartSheetDidEnd gets the default button.
  runAlertWithTitle("necessaryToRestart", "chanceToSave", "proceedButton", "cancelButton", nullptr,
                    "checkRestartSheetDidEnd:returnCode:contextInfo:");
}

void UninstallerController::uninstallWithWarning(id /*sender*/) {
  // Opens the same sheet as uninstall, but the answer goes to doWarningAfterRestartSheet, which
  // asks a second question before the engine can run.
  runAlertWithTitle("necessaryToRestart", "chanceToSave", "proceedButton", "cancelButton", nullptr,
                    "doWarningAfterRestartSheet:returnCode:contextInfo:");
}

void UninstallerController::doWarningAfterRestartSheet(NSWindow* /*sheet*/, NSInteger returnCode,
                                                       void* /*contextInfo*/) {
  // Called once the first sheet has left the screen, so the second one can
  // take its place.
  if (returnCode != NSAlertDefaultReturn) return;
  // From here the path joins the one uninstall takes: the second sheet's answer goes to the same
  // callback.
  runAlertWithTitle("sharedWarningTitle", "sharedWarningMessage", "proceedButton", "cancelButton",
                    nullptr, "checkRestartSheetDidEnd:returnCode:contextInfo:");
}

void UninstallerController::checkRestartSheetDidEnd(NSWindow* /*sheet*/, NSInteger returnCode,
                                                    void* /*contextInfo*/) {
  if (returnCode != NSAlertDefaultReturn) return;

  // Without a checkbox in the layout the MIDI devices go too; a mixed state
  // counts as asked for.
  const bool pruneMIDI = fRemoveMidiDevices == nullptr || fRemoveMidiDevices->state() != NSOffState;

  NSString log;
  // The engine fills the log through the pointer, and the log is put in the window before the
  // status is looked at, so the text is already there when the completion sheet opens.
  const OSStatus error = UninstallerEngine(&log, pruneMIDI);

  // Each run's log starts empty: a failed try's text would otherwise be
  // glued to the front of the next run's log.
  fCompleteUninstallLog->setString("");
  fCompleteUninstallLog->insertText(log);

  if (error == noErr) {
    restart();
  } else if (error == kHelperErrFailed) {
    // This code gets its own sheet because the log holds the reason; the remaining errors, apart
    // from denied and cancelled, show just their number.
    reportRemovalFailure(error, log);
  } else if (error != kHelperErrDenied && error != kHelperErrCanceled) {
    reportError(error);
  }
}

// Restarts nothing, despite the name: it fills in the success texts and opens the completion
// window as a sheet, which stays up until restartNow or quitNow ends it.
void UninstallerController::restart() {
  fCompleteRestartButton->setTitle(Localized("restartButton"));
  fCompleteDoneButton->setTitle(Localized("quitButton"));
  fCompleteTitle->setStringValue(Localized("uninstallSucceeded"));
  fCompleteMessage->setStringValue(Localized("restartMessage"));
  NSApp->beginSheet(fCompleteWindow, fReadMe->window(), this,
                    "restartNowSheetDidEnd:returnCode:contextInfo:", nullptr);
}

void UninstallerController::restartNowSheetDidEnd(NSWindow* sheet, NSInteger /*returnCode*/,
                                                  void* /*contextInfo*/) {
  // Ending a sheet does not hide its window, so without this call the completion window would stay
  // on the screen.
  sheet->orderOut(this);
}

// Does nothing, for sheets whose answer changes nothing: the error sheets and the shorter
// runAlertWithTitle forms name it as their end action.
void UninstallerController::emptySheetDidEnd(NSWindow* /*sheet*/, NSInteger /*returnCode*/,
                                             void* /*contextInfo*/) {}

void UninstallerController::quitNow(id /*sender*/) {
  NSApp->endSheet(fCompleteWindow);
  NSApp->terminate(this);
}

void UninstallerController::restartNow(id /*sender*/) {
  // The sheet ends first because reportError, at the bottom, may need the same read-me window for
  // its own sheet.
  NSApp->endSheet(fCompleteWindow);

  // The restart request goes to the system process, which asks the user for
  // authentication itself where its policy wants it.
  const ProcessSerialNumber systemProcess = {0, kSystemProcess};
  // Both descriptors start out null before the first call that can fail, so the clean-up below
  // works whichever step stopped the sequence.
  AEAddressDesc target = NullDescriptor();
  AppleEvent event = NullDescriptor();

  OSErr error = AECreateDesc(typeProcessSerialNumber, &systemProcess, sizeof(systemProcess), &target);
  if (error == noErr) {
    error = AECreateAppleEvent(kCoreEventClass, kAERestart, &target, kAutoGenerateReturnID,
                               kAnyTransactionID, &event);
  }
  if (error == noErr) {
    // No reply is asked for, so noErr means that the request was sent, not that the restart has
    // begun.
    error = AESend(&event, nullptr, kAENoReply | kAEAlwaysInteract, kAENormalPriority,
                   kAEDefaultTimeout, nullptr, nullptr);
  }
  if (target.descriptorType != typeNull) {
    const OSErr disposed = AEDisposeDesc(&target);
    // The first error wins: if AESend fails and the disposal works, the user sees AESend's code. A
    // disposal error is reported only when everything before it succeeded.
    if (error == noErr) error = disposed;
  }
  if (event.descriptorType != typeNull) {
    const OSErr disposed = AEDisposeDesc(&event);
    if (error == noErr) error = disposed;
  }

  // On success the application shows nothing more and does not quit by itself here.
  if (error != noErr) reportError(error);
}

void UninstallerController::reportError(long error) {
  // The localized text is itself the format and the error goes in as a long, so every translation
  // of errorTemplate must keep a conversion that fits a long.
  const NSString title = NSString::stringWithFormat(Localized("errorTemplate"), error);
  const NSString message = Localized("tryAgain");
  // The message goes through "%@", so a percent sign in a translation is shown as it is and not
  // read as a format.
  NSBeginAlertSheet(title, Localized("okButton"), nullptr, nullptr, fReadMe->window(), this,
                    "emptySheetDidEnd:returnCode:contextInfo:", nullptr, nullptr, "%@", message.CFString());
}

void UninstallerController::reportRemovalFailure(long error, const NSString& log) {
  // The log's last lines carry the reason; a long log would not fit a sheet.
  constexpr size_t kShownLines = 12;
  std::string text = log.UTF8String();
  while (!text.empty() && text.back() == '\n') text.pop_back();
  // Walks back from the end, one newline a round. With a limit of 2, "a\nb\nc" starts at 5, moves
  // to the newline at 3, then to the one at 1, and keeps "\nb\nc". A text with no more lines than
  // the limit reaches 0 and is shown whole. The start > 0 test also keeps start - 1 from wrapping
  // round on an empty log.
  size_t start = text.size();
  for (size_t lines = 0; lines < kShownLines && start > 0; ++lines) {
    const size_t newline = text.rfind('\n', start - 1);
    start = newline == std::string::npos ? 0 : newline;
  }
  // The kept part begins with its newline, so the ellipsis stands on a line of its own.
  if (start > 0) text = "\u2026" + text.substr(start);
  const NSString title = NSString::stringWithFormat(Localized("errorTemplate"), error);
  const std::string message = Localized("removalFailed").UTF8String() + "\n\n" + text;
  NSBeginAlertSheet(title, Localized("okButton"), nullptr, nullptr, fReadMe->window(), this,
                    "emptySheetDidEnd:returnCode:contextInfo:", nullptr, nullptr, "%@", NSString(message).CFString());
}

void UninstallerController::toggleCompleteMoreInfo(id /*sender*/) {
  NSScrollView* scroller = fCompleteUninstallLogScroller.get();
  // The height can be read even while the log is folded away, since the stored reference keeps the
  // view and its frame.
  const CGFloat h = NSHeight(scroller->frame());
  NSRect frame = fCompleteWindow->frame();

  // The top edge stays put; only the bottom edge moves, by the log's height.
  if (fCompleteMoreInfoVisible) {
    // The view leaves before the window shrinks and, in the other branch, returns after it has
    // grown. It is thus outside the window during both resizes, and its height stays right for the
    // next toggle.
    scroller->removeFromSuperview();
    // Window coordinates grow upwards from the bottom left. With y 200, height 400 and h 150,
    // folding gives y 350 and height 250, so the top remains at 600; unfolding reverses this.
    frame.origin.y += h;
    frame.size.height -= h;
    fCompleteWindow->setFrame(frame, true, true);
    fCompleteMoreInfoToggleButton->setTitle(Localized("moreInfoButton"));
  } else {
    frame.origin.y -= h;
    frame.size.height += h;
    fCompleteWindow->setFrame(frame, true, true);
    fCompleteWindow->contentView()->addSubview(scroller);
    fCompleteMoreInfoToggleButton->setTitle(Localized("lessInfoButton"));
  }

  // Flipped only now because the branch above needs the old value; the next line uses the new one,
  // so the resize indicator shows only with the log unfolded.
  fCompleteMoreInfoVisible = !fCompleteMoreInfoVisible;
  fCompleteWindow->setShowsResizeIndicator(fCompleteMoreInfoVisible != 0);
}

void UninstallerController::runAlertWithTitle(const NSString& title, const NSString& message,
                                              const NSString& defaultButton,
                                              const NSString& alternateButton,
                                              const NSString& otherButton, const SEL& endAction) {
  // A nil key stays nil instead of being looked up, and NSBeginAlertSheet leaves out an alternate
  // or other button whose title is nil.
  const auto localizedOrNil = [](const NSString& key) { return key ? Localized(key) : NSString(); };
  const NSString localizedMessage = localizedOrNil(message);
  // The end action runs once the sheet has left the screen, so that it may
  // open the next sheet.
  NSBeginAlertSheet(localizedOrNil(title), Localized(defaultButton ? defaultButton : NSString("okButton")),
                    localizedOrNil(alternateButton), localizedOrNil(otherButton), fReadMe->window(),
                    this, nullptr, endAction, nullptr, localizedMessage ? "%@" : nullptr,
                    localizedMessage.CFString());
}

void UninstallerController::runAlertWithTitle(const NSString& title, const NSString& message,
                                              const NSString& defaultButton,
                                              const NSString& alternateButton,
                                              const NSString& otherButton) {
  // The shorter forms pass nil for what they lack and end up here, so a change to the default end
  // action belongs in this call.
  runAlertWithTitle(title, message, defaultButton, alternateButton, otherButton,
                    "emptySheetDidEnd:returnCode:contextInfo:");
}

void UninstallerController::runAlertWithTitle(const NSString& title, const NSString& message,
                                              const NSString& defaultButton,
                                              const NSString& alternateButton) {
  runAlertWithTitle(title, message, defaultButton, alternateButton, nullptr);
}

void UninstallerController::runAlertWithTitle(const NSString& title, const NSString& message,
                                              const NSString& defaultButton) {
  runAlertWithTitle(title, message, defaultButton, nullptr, nullptr);
}

void UninstallerController::runAlertWithTitle(const NSString& title, const NSString& message) {
  // With all three button keys nil, the sheet has the single button "okButton".
  runAlertWithTitle(title, message, nullptr, nullptr, nullptr);
}
