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
