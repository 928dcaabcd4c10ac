// Colours and attributed strings.
#include <AppKit/NSAttributedString.h>
#include <AppKit/NSColor.h>

#include <QtWidgets/QApplication>
#include <QtGui/QPalette>

#include <algorithm>
#include <cstdio>

const NSString NSUnderlineStyleAttributeName("NSUnderline");
const NSString NSLinkAttributeName("NSLink");

namespace {
CGFloat Unit(CGFloat value) { return std::clamp(value, 0.0, 1.0); }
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
