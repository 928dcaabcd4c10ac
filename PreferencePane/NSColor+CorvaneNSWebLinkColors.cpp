#include "NSColor+CorvaneNSWebLinkColors.h"

const std::shared_ptr<NSColor>& CorvaneNSWebLinkColors::colorNormal() {
  static const std::shared_ptr<NSColor> color = NSColor::colorWithCalibratedRed(0.1, 0.1, 1.0, 1.0);
  return color;
}

const std::shared_ptr<NSColor>& CorvaneNSWebLinkColors::colorTracking() {
  static const std::shared_ptr<NSColor> color = NSColor::colorWithCalibratedRed(0.3, 0.3, 1.0, 1.0);
  return color;
}

const std::shared_ptr<NSColor>& CorvaneNSWebLinkColors::colorVisited() {
  static const std::shared_ptr<NSColor> color = NSColor::colorWithCalibratedRed(0.1, 0.1, 0.6, 1.0);
  return color;
}
