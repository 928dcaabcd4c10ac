// Foundation stand-in: points, sizes and rectangles.
//
// Screen and window coordinates have their origin at the bottom left, y
// growing upwards, as on the platform. Views here are flipped (origin at the
// top left of their superview, y growing downwards, like Qt's widgets);
// NSView::convertPoint(point, nullptr) turns window coordinates into a view's.
#pragma once

#include <Foundation/NSObjCRuntime.h>

struct NSPoint {
  CGFloat x = 0;
  CGFloat y = 0;
  friend bool operator==(const NSPoint&, const NSPoint&) = default;
};
struct NSSize {
  CGFloat width = 0;
  CGFloat height = 0;
  friend bool operator==(const NSSize&, const NSSize&) = default;
};
struct NSRect {
  NSPoint origin;
  NSSize size;
  friend bool operator==(const NSRect&, const NSRect&) = default;
};

inline NSPoint NSMakePoint(CGFloat x, CGFloat y) { return NSPoint{x, y}; }
inline NSSize NSMakeSize(CGFloat w, CGFloat h) { return NSSize{w, h}; }
inline NSRect NSMakeRect(CGFloat x, CGFloat y, CGFloat w, CGFloat h) { return NSRect{{x, y}, {w, h}}; }
inline CGFloat NSMinX(const NSRect& r) { return r.origin.x; }
inline CGFloat NSMinY(const NSRect& r) { return r.origin.y; }
inline CGFloat NSMaxX(const NSRect& r) { return r.origin.x + r.size.width; }
inline CGFloat NSMaxY(const NSRect& r) { return r.origin.y + r.size.height; }
inline CGFloat NSWidth(const NSRect& r) { return r.size.width; }
inline CGFloat NSHeight(const NSRect& r) { return r.size.height; }
inline bool NSEqualRects(const NSRect& a, const NSRect& b) { return a == b; }
// The rectangle holds its minimum edges but not its maximum ones.
inline bool NSPointInRect(NSPoint p, NSRect r) {
  return p.x >= NSMinX(r) && p.x < NSMaxX(r) && p.y >= NSMinY(r) && p.y < NSMaxY(r);
}
