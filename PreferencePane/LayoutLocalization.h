// The pane's layout is written in English; its texts are localized when the
// layout loads by looking each label's text up as a key of the bundle's
// Localizable.strings (a text the table lacks stays as it is). Web links
// take their new text and start over as unvisited links.
//
// Tab titles are left alone: the tab view offers no way to set them.
//
// Threading: main thread only.
#pragma once

#include <AppKit/AppKit.h>
#include <Foundation/Foundation.h>

void LocalizeLayoutTexts(NSView* root, const NSBundle& bundle);
