// Colours and attributed strings.
#include <AppKit/NSAttributedString.h>
#include <AppKit/NSColor.h>

#include <QtWidgets/QApplication>
#include <QtGui/QPalette>

#include <algorithm>
#include <cmath>
#include <cstdio>

// Supplies colours with components held between 0 and 1, and the underline and link lookups of
// attributed strings. Palette colours are read from Qt on each call, so a changed palette shows at
// the next call. The two link colours also go through readableOn, which shifts them until they
// stand out from the window background.
const NSString NSUnderlineStyleAttributeName("NSUnderline");
const NSString NSLinkAttributeName("NSLink");

namespace {
CGFloat Unit(CGFloat value) { return std::clamp(value, 0.0, 1.0); }

std::shared_ptr<NSColor> PaletteColor(QPalette::ColorRole role) {
  const QColor c = QApplication::palette().color(QPalette::Active, role);
  return NSColor::colorWithCalibratedRed(c.redF(), c.greenF(), c.blueF(), c.alphaF());
}

// Relative luminance of an sRGB colour.
double Luminance(const NSColor& c) {
  const auto linear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  // The weights add up to 1, so black gives 0 and white gives 1. Alpha plays no part.
  return 0.2126 * linear(c.redComponent()) + 0.7152 * linear(c.greenComponent()) + 0.0722 * linear(c.blueComponent());
}

}  // namespace

NSColor::NSColor(CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha)
    : fRed(Unit(red)), fGreen(Unit(green)), fBlue(Unit(blue)), fAlpha(Unit(alpha)) {}

std::shared_ptr<NSColor> NSColor::colorWithCalibratedRed(CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha) {
  return std::make_shared<NSColor>(red, green, blue, alpha);
}

std::shared_ptr<NSColor> NSColor::blackColor() {
  static const std::shared_ptr<NSColor> black = colorWithCalibratedRed(0, 0, 0, 1);
  return black;
}

std::shared_ptr<NSColor> NSColor::controlTextColor() {
  const QColor c = QApplication::palette().color(QPalette::WindowText);
  return colorWithCalibratedRed(c.redF(), c.greenF(), c.blueF(), c.alphaF());
}

std::shared_ptr<NSColor> NSColor::windowBackgroundColor() { return PaletteColor(QPalette::Window); }

std::shared_ptr<NSColor> NSColor::linkColor() {
  return PaletteColor(QPalette::Link)->readableOn(*windowBackgroundColor(), kReadableContrast);
}

std::shared_ptr<NSColor> NSColor::visitedLinkColor() {
  return PaletteColor(QPalette::LinkVisited)->readableOn(*windowBackgroundColor(), kReadableContrast);
}

// The order of the two colours does not matter. The 0.05 keeps the divisor above zero: black on
// white gives 1.05 / 0.05 = 21, and equal colours give 1.
double NSColor::contrastRatio(const NSColor& a, const NSColor& b) {
  const double la = Luminance(a);
  const double lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

std::shared_ptr<NSColor> NSColor::readableOn(const NSColor& background, double ratio) const {
  auto mixed = colorWithCalibratedRed(fRed, fGreen, fBlue, fAlpha);
  // Toward the end of the scale away from the background, in small steps,
  // so that the hue stays as much as the contrast allows.
  const double toward = Luminance(background) < 0.18 ? 1.0 : 0.0;
  // Each step mixes from the original colour, not from the last result: a red of 0.2 going toward
  // 0 is 0.15 at step 8, where t is 0.25. Step 32 is pure black or white, so the loop ends there
  // even if the ratio is out of reach. A colour that already has the contrast comes back
  // unchanged.
  for (int step = 1; step <= 32 && contrastRatio(*mixed, background) < ratio; ++step) {
    const double t = step / 32.0;
    mixed = colorWithCalibratedRed(fRed + (toward - fRed) * t, fGreen + (toward - fGreen) * t,
                                   fBlue + (toward - fBlue) * t, fAlpha);
  }
  return mixed;
}

// The comparison is exact, so colours that differ only by rounding are not equal.
bool NSColor::isEqual(const NSColor& other) const {
  return fRed == other.fRed && fGreen == other.fGreen && fBlue == other.fBlue && fAlpha == other.fAlpha;
}

NSString NSColor::description() const {
  char text[96];
  std::snprintf(text, sizeof text, "NSCalibratedRGBColorSpace %g %g %g %g", fRed, fGreen, fBlue, fAlpha);
  return NSString(text);
}

bool NSAttributedString::isUnderlined() const {
  const NSNumber style = fAttributes.numberForKey(NSUnderlineStyleAttributeName);
  return !style.isNil() && style.intValue() != NSUnderlineStyleNone;
}

NSString NSAttributedString::link() const { return fAttributes.stringForKey(NSLinkAttributeName); }
