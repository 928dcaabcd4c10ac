/*
 * Works out the link colours afresh from the style on every call, replacing a function's static
 * pointer only when the colour differs.
 */
#include "NSColor+CorvaneNSWebLinkColors.h"

namespace {

// Keeps `kept` while it equals what the style gives now.
const std::shared_ptr<NSColor>& Keep(std::shared_ptr<NSColor>& kept, std::shared_ptr<NSColor> now) {
  // The result refers to the caller's static, so references handed out earlier see a later
  // replacement.
  if (!kept || !kept->isEqual(*now)) kept = std::move(now);
  return kept;
}

}  // namespace

const std::shared_ptr<NSColor>& CorvaneNSWebLinkColors::colorNormal() {
  static std::shared_ptr<NSColor> color;
  return Keep(color, NSColor::linkColor());
}

const std::shared_ptr<NSColor>& CorvaneNSWebLinkColors::colorTracking() {
  static std::shared_ptr<NSColor> color;
  const std::shared_ptr<NSColor> link = NSColor::linkColor();
  const std::shared_ptr<NSColor> text = NSColor::controlTextColor();
  // Plain midpoint of one channel: 0.2 and 0.6 give 0.4.
  const auto half = [](CGFloat a, CGFloat b) { return (a + b) / 2; };
  const std::shared_ptr<NSColor> pressed = NSColor::colorWithCalibratedRed(
      half(link->redComponent(), text->redComponent()), half(link->greenComponent(), text->greenComponent()),
      half(link->blueComponent(), text->blueComponent()), 1.0);
  // Contrast is applied after mixing, since the midpoint itself may be too close to the
  // background.
  return Keep(color, pressed->readableOn(*NSColor::windowBackgroundColor(), NSColor::kReadableContrast));
}

const std::shared_ptr<NSColor>& CorvaneNSWebLinkColors::colorVisited() {
  static std::shared_ptr<NSColor> color;
  return Keep(color, NSColor::visitedLinkColor());
}
