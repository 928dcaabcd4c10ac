// AppKit stand-in: the responder, the base of views, windows and the application.
#pragma once

#include <AppKit/NSEvent.h>
#include <Foundation/Foundation.h>

class NSResponder : public NSObject {
 public:
  // Mouse handling; views override these. The base classes' own versions do
  // the widget's usual handling (a slider drags, a button clicks).
  virtual void mouseDown(NSEvent* event);
  virtual void mouseDragged(NSEvent* event);
  virtual void mouseUp(NSEvent* event);
};
