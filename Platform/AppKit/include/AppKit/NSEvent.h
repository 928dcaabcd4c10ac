// AppKit stand-in: input events.
//
// The Command key of the platform is the Ctrl key here: an event with Ctrl
// held has NSCommandKeyMask (bit 20) in its modifier flags. Alt is
// NSAlternateKeyMask, the Meta (logo) key NSControlKeyMask.
#pragma once

#include <Foundation/Foundation.h>

class NSWindow;
class QMouseEvent;

typedef NSUInteger NSEventType;
enum : NSEventType {
  NSLeftMouseDown = 1,
  NSLeftMouseUp = 2,
  NSRightMouseDown = 3,
  NSRightMouseUp = 4,
  NSMouseMoved = 5,
  NSLeftMouseDragged = 6,
  NSRightMouseDragged = 7,
  NSKeyDown = 10,
  NSKeyUp = 11,
};

typedef NSUInteger NSEventMask;
enum : NSEventMask {
  NSLeftMouseDownMask = 1UL << NSLeftMouseDown,
  NSLeftMouseUpMask = 1UL << NSLeftMouseUp,
  NSRightMouseDownMask = 1UL << NSRightMouseDown,
  NSRightMouseUpMask = 1UL << NSRightMouseUp,
  NSMouseMovedMask = 1UL << NSMouseMoved,
  NSLeftMouseDraggedMask = 1UL << NSLeftMouseDragged,
  NSRightMouseDraggedMask = 1UL << NSRightMouseDragged,
  NSAnyEventMask = ~0UL,
};

enum : NSUInteger {
  NSShiftKeyMask = 1UL << 17,
  NSControlKeyMask = 1UL << 18,
  NSAlternateKeyMask = 1UL << 19,
  NSCommandKeyMask = 1UL << 20,
};

class NSEvent : public NSObject {
 public:
  NSEvent(NSEventType type, NSPoint locationInWindow, NSUInteger modifierFlags, NSWindow* window,
          NSInteger clickCount = 1)
      : fType(type), fLocation(locationInWindow), fModifierFlags(modifierFlags), fWindow(window),
        fClickCount(clickCount) {}

  NSEventType type() const { return fType; }
  // In the window's coordinates: origin at the bottom left of its content.
  NSPoint locationInWindow() const { return fLocation; }
  NSUInteger modifierFlags() const { return fModifierFlags; }
  NSWindow* window() const { return fWindow; }
  NSInteger clickCount() const { return fClickCount; }

  // Stand-in only: the Qt event this one was made from while it is being
  // delivered (the base classes' own handling uses it); null otherwise.
  QMouseEvent* qtEvent() const { return fQtEvent; }
  void setQtEvent(QMouseEvent* event) { fQtEvent = event; }

 private:
  NSEventType fType;
  NSPoint fLocation;
  NSUInteger fModifierFlags;
  NSWindow* fWindow;
  NSInteger fClickCount;
  QMouseEvent* fQtEvent = nullptr;
};
