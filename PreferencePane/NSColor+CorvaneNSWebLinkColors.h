// NSColor(CorvaneNSWebLinkColors): the web link's three colours, class
// operations of the colour class on the platform. They follow the desktop's
// style, made readable on its window background (a contrast ratio of at
// least 4.5:1, light or dark):
//
//   colorNormal    the style's link colour         neither being clicked nor visited
//   colorTracking  halfway to the text colour      the mouse button is held inside the link
//   colorVisited   the style's visited-link colour  followed at least once
//
// Each is made on its first request and kept: later requests give the same
// object for as long as the style gives the same colour.
//
// Threading: the main thread (the style is the application's).
#pragma once

#include <AppKit/AppKit.h>

#include <memory>

struct CorvaneNSWebLinkColors {
  static const std::shared_ptr<NSColor>& colorNormal();
  static const std::shared_ptr<NSColor>& colorTracking();
  static const std::shared_ptr<NSColor>& colorVisited();
};
