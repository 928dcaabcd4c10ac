// AppKit stand-in: standard alert sheets.
#pragma once

#include <AppKit/NSWindow.h>

enum : NSInteger {
  NSAlertDefaultReturn = 1,
  NSAlertAlternateReturn = 0,
  NSAlertOtherReturn = -1,
  NSAlertErrorReturn = -2,
};

// Shows an alert as a sheet of `docWindow` and returns at once. Buttons: the
// default (nil: "OK"), then the alternate and the other when given. A click
// gives return code 1, 0 or -1: first `didEndSelector` (sheet, code, context)
// is sent to the delegate while the sheet is still shown, then the sheet
// leaves the screen, then `didDismissSelector` (sheet, code, context) is sent.
// The informative text is `msgFormat` formatted printf-style with the
// arguments ("%@" takes a CFTypeRef; pass text that is not a format as
// "%@", text.CFString()). Null `msgFormat`: no informative text.
void NSBeginAlertSheet(const NSString& title, const NSString& defaultButton,
                       const NSString& alternateButton, const NSString& otherButton,
                       NSWindow* docWindow, id modalDelegate, SEL didEndSelector,
                       SEL didDismissSelector, void* contextInfo, const char* msgFormat, ...);
