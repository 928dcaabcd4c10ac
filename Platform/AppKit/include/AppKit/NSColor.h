// AppKit stand-in: colours.
#pragma once

#include <Foundation/Foundation.h>

#include <memory>

class NSColor : public NSObject {
 public:
  // A colour in calibrated RGB; components are clamped to 0...1.
  static std::shared_ptr<NSColor> colorWithCalibratedRed(CGFloat red, CGFloat green, CGFloat blue,
                                                         CGFloat alpha);
  static std::shared_ptr<NSColor> blackColor();
  static std::shared_ptr<NSColor> controlTextColor();  // the text colour of the current style
  // The current style's window background.
  static std::shared_ptr<NSColor> windowBackgroundColor();
  // The current style's link colour, and (stand-in) its visited-link colour,
  // each made readable on the window background: moved toward white on a
  // dark background, toward black on a light one, until the contrast ratio
  // is at least kReadableContrast. A style whose palette keeps the light
  // default's blue on a dark window so still gets a link that can be read.
  static std::shared_ptr<NSColor> linkColor();
  static std::shared_ptr<NSColor> visitedLinkColor();
  static constexpr double kReadableContrast = 4.5;
  // The contrast ratio of two opaque colours (the one for readable text on
  // a background): 1 for equal colours up to 21 for black on white.
  static double contrastRatio(const NSColor& a, const NSColor& b);
  // This colour, or the nearest mix of it with white or black that reaches
  // `ratio` against `background`.
  std::shared_ptr<NSColor> readableOn(const NSColor& background, double ratio) const;

  NSColor(CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha);
  CGFloat redComponent() const { return fRed; }
  CGFloat greenComponent() const { return fGreen; }
  CGFloat blueComponent() const { return fBlue; }
  CGFloat alphaComponent() const { return fAlpha; }
  bool isEqual(const NSColor& other) const;
  NSString description() const override;

 private:
  CGFloat fRed, fGreen, fBlue, fAlpha;
};
