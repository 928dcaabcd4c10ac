// AppKit stand-in: controls with a value, a target and an action.
//
// The target is borrowed (not kept alive), as on the platform. A control
// sends its action to its target when the user changes it; sendAction also
// works without a user, as the platform's does.
#pragma once

#include <AppKit/NSView.h>

class NSControl : public NSView {
 public:
  id target() const { return fTarget; }
  void setTarget(id target) { fTarget = target; }
  const SEL& action() const { return fAction; }
  void setAction(SEL action) { fAction = std::move(action); }
  // Calls `action` on `target` with this control as the sender; false when
  // either is missing or the target has no such method.
  bool sendAction(const SEL& action, id target);

  bool isEnabled() const;
  void setEnabled(bool enabled);
  bool isContinuous() const { return fContinuous; }
  void setContinuous(bool continuous) { fContinuous = continuous; }

  virtual NSString stringValue() const;
  virtual void setStringValue(const NSString& value);
  virtual int intValue() const;
  virtual void setIntValue(int value);
  virtual float floatValue() const;
  virtual void setFloatValue(float value);
  virtual double doubleValue() const;
  virtual void setDoubleValue(double value);

  // Reads "action" (a selector) and "continuous" from the layout.
  void initWithCoder(NSCoder& coder) override;

 protected:
  using NSView::NSView;
  // The user changed the control: sends the action to the target.
  void userDidChangeValue();

 private:
  id fTarget = nullptr;
  SEL fAction;
  bool fContinuous = true;
};
