// Controls: target/action and values.
#include <AppKit/NSApplication.h>
#include <AppKit/NSControl.h>

#include <Base/CLocale.h>

#include <QtWidgets/QWidget>

#include <cmath>
#include <cstdlib>

// Sends a control's action to its target, through NSApp once that exists, and converts its values.
// Every number goes through stringValue and setStringValue, which here give an empty string and
// drop what is set, so numbers read as 0.
bool NSControl::sendAction(const SEL& action, id target) {
  if (action.isNull() || target == nullptr) return false;
  if (NSApp != nullptr) return NSApp->sendAction(action, target, this);
  return target->performSelector(action, this);
}

void NSControl::userDidChangeValue() { sendAction(fAction, fTarget); }

bool NSControl::isEnabled() const { return qtWidget() != nullptr && qtWidget()->isEnabled(); }

void NSControl::setEnabled(bool enabled) {
  if (qtWidget() != nullptr) qtWidget()->setEnabled(enabled);
}

NSString NSControl::stringValue() const { return NSString(""); }
void NSControl::setStringValue(const NSString&) {}
// Reading stops at the first character that is no digit: "12.7" gives 12 and "abc" gives 0.
int NSControl::intValue() const { return static_cast<int>(std::strtol(stringValue().UTF8String().c_str(), nullptr, 10)); }
void NSControl::setIntValue(int value) { setStringValue(NSString(std::to_string(value))); }
float NSControl::floatValue() const { return static_cast<float>(doubleValue()); }
void NSControl::setFloatValue(float value) { setDoubleValue(value); }
// String values hold numbers by the platform's fixed rule (a point as the
// decimal mark), not by the locale that Qt set from the user's.
double NSControl::doubleValue() const {
  const base::CLocaleScope fixedRule;
  // Under a decimal comma locale strtod would stop at the point and read "2.5" as 2.
  return std::strtod(stringValue().UTF8String().c_str(), nullptr);
}
void NSControl::setDoubleValue(double value) {
  char text[64];
  {
    const base::CLocaleScope fixedRule;
    // Six significant digits are kept, so 0.1234567 is stored as "0.123457".
    std::snprintf(text, sizeof text, "%g", value);
  }
  setStringValue(NSString(text));
}

// Keys that are absent leave the fields as they were. The target is not read here: the nib loader
// sets it afterwards, once it has checked that the target has this action's method.
void NSControl::initWithCoder(NSCoder& coder) {
  NSView::initWithCoder(coder);
  const NSString action = coder.decodeStringForKey("action");
  if (!action.isNil() && action.length() > 0) fAction = SEL(action.UTF8String());
  if (coder.containsValueForKey("continuous")) {
    fContinuous = coder.decodeStringForKey("continuous").UTF8String() == "true";
  }
}
