// AppKit stand-in: push buttons, check boxes and disclosure buttons, on
// QAbstractButton. A click sends the action to the target.
#pragma once

#include <AppKit/NSControl.h>

#include <string_view>

enum : NSInteger {
  NSMixedState = -1,
  NSOffState = 0,
  NSOnState = 1,
};

class NSButton : public NSControl {
 public:
  NSButton();  // a push button
  explicit NSButton(NSRect frame);

  NSString title() const;
  void setTitle(const NSString& title);
  // A push button is always off; a check box is off, on, or mixed when
  // allowsMixedState (a tristate QCheckBox in a layout).
  NSInteger state() const;
  void setState(NSInteger state);
  bool allowsMixedState() const;
  void setAllowsMixedState(bool flag);

  NSString stringValue() const override { return title(); }
  int intValue() const override { return static_cast<int>(state()); }
  void setIntValue(int value) override { setState(value); }

  // Stand-in only: a button on a Qt button of that class (QPushButton,
  // QCheckBox, QRadioButton, QToolButton), as a layout names it.
  explicit NSButton(std::string_view qtClass);
  // Stand-in only: the Qt button was clicked.
  void buttonClicked();

 protected:
  using NSControl::NSControl;
};
