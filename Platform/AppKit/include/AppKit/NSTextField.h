// AppKit stand-in: text fields (labels; the GUIs edit none), on QLabel.
//
// A field that does not refuse first responder (setRefusesFirstResponder
// with false) is reached by Tab, and Space, Return or Enter on it is
// performClick. A field whose accessibility role is NSAccessibilityLinkRole
// shows itself to screen readers as a link whose press action is
// performClick.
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

  // True by default: a label takes no keyboard focus.
  bool refusesFirstResponder() const;
  void setRefusesFirstResponder(bool refuses);
  // What a click does, for the keyboard and screen readers; the base version
  // sends the action to the target.
  virtual void performClick(id sender);
  // NSAccessibilityStaticTextRole (the default) or NSAccessibilityLinkRole.
  const NSString& accessibilityRole() const { return fAccessibilityRole; }
  void setAccessibilityRole(const NSString& role);

  void initWithCoder(NSCoder& coder) override;

 private:
  void show();
  NSAttributedString fValue;
  std::shared_ptr<NSColor> fTextColor;
  NSString fAccessibilityRole;
};

extern const NSString NSAccessibilityStaticTextRole;
extern const NSString NSAccessibilityLinkRole;
