// AppKit stand-in: sliders.
//
// The value is single precision and always lies in [minValue, maxValue]:
// every setter clamps. The Qt slider shows the value in kSteps steps across
// the range. A layout's QSlider gives the range from its minimum and maximum
// (or the dynamic double properties "minValue" and "maxValue") and the value
// from its value; "continuous" (default: the slider's tracking) makes the
// slider send its action while it is dragged, else only on release.
#pragma once

#include <AppKit/NSControl.h>

class NSSlider : public NSControl {
 public:
  static constexpr int kSteps = 10000;

  NSSlider();
  explicit NSSlider(NSRect frame);

  double minValue() const { return fMin; }
  double maxValue() const { return fMax; }
  void setMinValue(double value);
  void setMaxValue(double value);

  NSString stringValue() const override;
  void setStringValue(const NSString& value) override;
  int intValue() const override;  // the value truncated toward zero
  void setIntValue(int value) override;
  float floatValue() const override { return fValue; }
  void setFloatValue(float value) override;
  double doubleValue() const override { return fValue; }
  void setDoubleValue(double value) override;

  // The value as a screen reader reads it ("-10.0 dB"): the accessible
  // value text, and the description (AT-SPI carries only the number as the
  // value); nil (the default): the value itself as a number, no description.
  const NSString& accessibilityValueDescription() const { return fValueDescription; }
  void setAccessibilityValueDescription(const NSString& description);

  // The base version runs the Qt slider's own press handling (dragging).
  void mouseDown(NSEvent* event) override;

  void initWithCoder(NSCoder& coder) override;

  // Stand-in only: the Qt slider's position moved (by the user).
  void sliderPositionChanged(int position, bool released);

 private:
  void showValue();
  double fMin = 0;
  double fMax = 1;
  float fValue = 0;
  bool fShowing = false;
  NSString fValueDescription;
};
