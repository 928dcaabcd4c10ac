// NSColor(CorvaneNSWebLinkColors): the web link's three colours, class
// operations of the colour class on the platform. Each is a calibrated-RGB
// colour made on its first request and kept for the life of the process, so
// later requests give the same object.
//
//   colorNormal    0.1 0.1 1.0  neither being clicked nor visited
//   colorTracking  0.3 0.3 1.0  the mouse button is held inside the link
//   colorVisited   0.1 0.1 0.6  followed at least once
//
// Threading: any thread (the first request is made once).
#pragma once

#include <AppKit/AppKit.h>

#include <memory>

struct CorvaneNSWebLinkColors {
  static const std::shared_ptr<NSColor>& colorNormal();
  static const std::shared_ptr<NSColor>& colorTracking();
  static const std::shared_ptr<NSColor>& colorVisited();
};
