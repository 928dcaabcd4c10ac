// AppKit stand-in: text fields (labels; the GUIs edit none), on QLabel.
#pragma once

#include <AppKit/NSAttributedString.h>
#include <AppKit/NSColor.h>
#include <AppKit/NSControl.h>

class NSTextField : public NSControl {
 public:
  NSTextField();
  explicit NSTextField(NSRect frame);

  NSString stringValue() const override;
  void setStringValue(const NSString& value) override;
  int intValue() const override;
  float floatValue() const override;
  double doubleValue() const override;
  // The text with attributes; a field set from a plain string has none.
  NSAttributedString attributedStringValue() const;
  void setAttributedStringValue(const NSAttributedString& value);
  // The colour of text without a colour of its own; null: the style's.
  const std::shared_ptr<NSColor>& textColor() const { return fTextColor; }
  void setTextColor(std::shared_ptr<NSColor> color);

  // The base version does nothing (a label does not react to clicks).
  void mouseDown(NSEvent* event) override;

  void initWithCoder(NSCoder& coder) override;

 private:
  void show();
  NSAttributedString fValue;
  std::shared_ptr<NSColor> fTextColor;
};
