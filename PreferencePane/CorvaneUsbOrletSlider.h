// A level slider that a Command-click (Ctrl-click here) sets to 0: the slider
// shows 0 and sends its action, so the pane sends level 0 to the device and
// saves it. Any other click drags as a plain slider does.
//
// Threading: main thread only.
#pragma once

#include <AppKit/AppKit.h>

class CorvaneUsbOrletSlider : public NSSlider {
 public:
  void mouseDown(NSEvent* event) override;
};
