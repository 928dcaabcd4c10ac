// Buttons on QAbstractButton.
#include <AppKit/NSButton.h>

#include "AppKitWidgets.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QToolButton>

namespace {

// Puts one button class over Qt's push, check, radio and tool buttons, with the kind fixed by the
// Qt class name given at construction. A click travels from Qt's clicked signal through
// buttonClicked to userDidChangeValue, which sends the action. State and title are kept in the Qt
// widget alone, and check boxes take a separate path because only they have a mixed state.
QAbstractButton* ButtonOf(const NSView* view) { return static_cast<QAbstractButton*>(view->qtWidget()); }

QAbstractButton* MakeButton(std::string_view qtClass) {
  if (qtClass == "QCheckBox") return new AppKitWidget<QCheckBox>;
  if (qtClass == "QRadioButton") return new AppKitWidget<QRadioButton>;
  if (qtClass == "QToolButton") return new AppKitWidget<QToolButton>;
  return new AppKitWidget<QPushButton>;
}

}  // namespace

NSButton::NSButton() : NSButton(std::string_view("QPushButton")) {}

NSButton::NSButton(NSRect frame) : NSButton() { setFrame(frame); }

NSButton::NSButton(std::string_view qtClass) : NSControl(MakeButton(qtClass), true) {
  // Qt emits clicked after the button has toggled, so the action already reads the new state.
  // Setting the state from code does not emit it, so setState sends no action.
  QObject::connect(ButtonOf(this), &QAbstractButton::clicked, [this] { buttonClicked(); });
}

void NSButton::buttonClicked() { userDidChangeValue(); }

NSString NSButton::title() const { return NSString(ButtonOf(this)->text().toStdString()); }

void NSButton::setTitle(const NSString& title) { ButtonOf(this)->setText(QString::fromStdString(title.UTF8String())); }

NSInteger NSButton::state() const {
  // Check boxes come first because isChecked is also true for a partly checked box, which would
  // then read as on.
  if (auto* box = dynamic_cast<QCheckBox*>(ButtonOf(this))) {
    switch (box->checkState()) {
      case Qt::PartiallyChecked: return NSMixedState;
      case Qt::Checked: return NSOnState;
      default: return NSOffState;
    }
  }
  QAbstractButton* button = ButtonOf(this);
  return button->isCheckable() && button->isChecked() ? NSOnState : NSOffState;
}

void NSButton::setState(NSInteger state) {
  if (auto* box = dynamic_cast<QCheckBox*>(ButtonOf(this))) {
    if (state == NSMixedState && !box->isTristate()) state = NSOnState;  // as the platform does
    // Any value other than mixed or off counts as on, so 5 checks the box.
    box->setCheckState(state == NSMixedState ? Qt::PartiallyChecked : state == NSOffState ? Qt::Unchecked : Qt::Checked);
    return;
  }
  QAbstractButton* button = ButtonOf(this);
  if (button->isCheckable()) button->setChecked(state != NSOffState);
}

bool NSButton::allowsMixedState() const {
  auto* box = dynamic_cast<QCheckBox*>(ButtonOf(this));
  return box != nullptr && box->isTristate();
}

void NSButton::setAllowsMixedState(bool flag) {
  if (auto* box = dynamic_cast<QCheckBox*>(ButtonOf(this))) box->setTristate(flag);
}
