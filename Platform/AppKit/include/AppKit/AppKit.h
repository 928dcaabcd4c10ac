// AppKit stand-in: everything the GUIs use of it. Code that includes this is
// plain C++: no Qt header comes with it.
#pragma once

#include <AppKit/NSApplication.h>
#include <AppKit/NSAttributedString.h>
#include <AppKit/NSButton.h>
#include <AppKit/NSColor.h>
#include <AppKit/NSControl.h>
#include <AppKit/NSEvent.h>
#include <AppKit/NSNib.h>
#include <AppKit/NSPanel.h>
#include <AppKit/NSResponder.h>
#include <AppKit/NSScrollView.h>
#include <AppKit/NSSlider.h>
#include <AppKit/NSTabView.h>
#include <AppKit/NSTextField.h>
#include <AppKit/NSTextView.h>
#include <AppKit/NSView.h>
#include <AppKit/NSWindow.h>
#include <AppKit/NSWorkspace.h>
#include <Foundation/Foundation.h>
