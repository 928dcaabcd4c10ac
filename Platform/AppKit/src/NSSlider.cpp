// Sliders: a single-precision value in [min, max], shown on a QSlider that
// spans the range in kSteps steps.
#include <AppKit/NSSlider.h>

#include "AppKitWidgets.h"

#include <Base/CLocale.h>

#include <QtCore/QVariant>
#include <QtGui/QAccessible>
#include <QtGui/QAccessibleValueInterface>
#include <QtWidgets/QAccessibleWidget>
#include <QtWidgets/QSlider>

#include <algorithm>
#include <cmath>
#include <string>

namespace {

QSlider* SliderOf(const NSView* view) { return static_cast<QSlider*>(view->qtWidget()); }

// What a screen reader learns of a slider: its value, range and step in the
// slider's own units (the number the user sets), not the position of the
// QSlider beneath, which spans 0 to kSteps whatever the range.
class NSSliderAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
 public:
  explicit NSSliderAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Slider) {}

  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }
  QString text(QAccessible::Text kind) const override {
    if (kind == QAccessible::Value) {
      if (const NSSlider* slider = Slider()) {
        const NSString& described = slider->accessibilityValueDescription();
        return QString::fromStdString((described.isNil() ? slider->stringValue() : described).UTF8String());
      }
    }
    // The bridge to AT-SPI carries no value text, only the number; the
    // description is what a screen reader reads beside it there.
    if (kind == QAccessible::Description) {
      const NSSlider* slider = Slider();
      if (slider != nullptr && !slider->accessibilityValueDescription().isNil()) {
        return QString::fromStdString(slider->accessibilityValueDescription().UTF8String());
      }
    }
    return QAccessibleWidget::text(kind);
  }
  QVariant currentValue() const override {
    const NSSlider* slider = Slider();
    return slider != nullptr ? QVariant(slider->doubleValue()) : QVariant();
  }
  // A screen reader that sets the value acts as the user does: the target hears of it.
  void setCurrentValue(const QVariant& value) override {
    if (NSSlider* slider = Slider()) {
      slider->setDoubleValue(value.toDouble());
      slider->sendAction(slider->action(), slider->target());
    }
  }
  QVariant maximumValue() const override {
    const NSSlider* slider = Slider();
    return slider != nullptr ? QVariant(slider->maxValue()) : QVariant();
  }
  QVariant minimumValue() const override {
    const NSSlider* slider = Slider();
    return slider != nullptr ? QVariant(slider->minValue()) : QVariant();
  }
  QVariant minimumStepSize() const override {
    const NSSlider* slider = Slider();
    return slider != nullptr ? QVariant((slider->maxValue() - slider->minValue()) / NSSlider::kSteps) : QVariant();
  }

 private:
  NSSlider* Slider() const { return dynamic_cast<NSSlider*>(NSView::viewForWidget(widget())); }
};

QAccessibleInterface* SliderAccessibleFactory(const QString&, QObject* object) {
  auto* widget = qobject_cast<QSlider*>(object);
  if (widget == nullptr || dynamic_cast<NSSlider*>(NSView::viewForWidget(widget)) == nullptr) return nullptr;
  return new NSSliderAccessible(widget);
}

void InstallSliderAccessibility() {
  static const bool installed = [] {
    QAccessible::installFactory(SliderAccessibleFactory);
    return true;
  }();
  (void)installed;
}

}  // namespace

NSSlider::NSSlider() : NSControl(new AppKitWidget<QSlider>(Qt::Horizontal), true) {
  InstallSliderAccessibility();
  QSlider* slider = SliderOf(this);
  slider->setTracking(true);
  QObject::connect(slider, &QSlider::valueChanged, [this](int position) { sliderPositionChanged(position, false); });
  QObject::connect(slider, &QSlider::sliderReleased,
                   [this] { sliderPositionChanged(SliderOf(this)->value(), true); });
  showValue();
}

NSSlider::NSSlider(NSRect frame) : NSSlider() { setFrame(frame); }

void NSSlider::setAccessibilityValueDescription(const NSString& description) {
  if (description == fValueDescription) return;
  fValueDescription = description;
  // Screen readers that follow the slider hear the new text.
  if (QSlider* slider = SliderOf(this); slider != nullptr && QAccessible::isActive()) {
    QAccessibleValueChangeEvent value(slider, QVariant(doubleValue()));
    QAccessible::updateAccessibility(&value);
    QAccessibleEvent description(slider, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&description);
  }
}

void NSSlider::setMinValue(double value) {
  fMin = value;
  if (fMax < fMin) fMax = fMin;
  setDoubleValue(fValue);
}

void NSSlider::setMaxValue(double value) {
  fMax = value;
  if (fMin > fMax) fMin = fMax;
  setDoubleValue(fValue);
}

// The string value is the number by the platform's fixed rule (a point as
// the decimal mark), whatever the user's locale: a screen reader, a layout
// and the code all read "0.5" the same way.
NSString NSSlider::stringValue() const {
  const base::CLocaleScope fixedRule;
  char text[64];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(fValue));
  return NSString(text);
}

void NSSlider::setStringValue(const NSString& value) {
  double number = 0;
  {
    const base::CLocaleScope fixedRule;
    number = std::strtod(value.UTF8String().c_str(), nullptr);
  }
  setDoubleValue(number);
}

int NSSlider::intValue() const { return static_cast<int>(fValue); }

void NSSlider::setIntValue(int value) { setDoubleValue(value); }

void NSSlider::setFloatValue(float value) { setDoubleValue(value); }

void NSSlider::setDoubleValue(double value) {
  if (std::isnan(value)) value = fMin;
  fValue = static_cast<float>(std::clamp(value, fMin, fMax));
  // The single-precision value may round just outside a range whose ends are
  // not single-precision numbers; keep it inside.
  if (fValue < fMin) fValue = std::nextafter(fValue, INFINITY);
  if (fValue > fMax) fValue = std::nextafter(fValue, -INFINITY);
  showValue();
}

void NSSlider::showValue() {
  QSlider* slider = SliderOf(this);
  if (slider == nullptr) return;
  fShowing = true;
  slider->setRange(0, kSteps);
  const double span = fMax - fMin;
  const int position = span > 0 ? static_cast<int>(std::lround((fValue - fMin) / span * kSteps)) : 0;
  slider->setValue(position);
  fShowing = false;
}

void NSSlider::sliderPositionChanged(int position, bool released) {
  if (fShowing) return;
  QSlider* slider = SliderOf(this);
  if (!released) {
    fValue = static_cast<float>(fMin + (fMax - fMin) * position / kSteps);
    fValue = static_cast<float>(std::clamp(static_cast<double>(fValue), fMin, fMax));
  }
  // While dragging, only a continuous slider tells its target; at the
  // release (or a change by keyboard or a click on the groove), every one does.
  const bool dragging = slider != nullptr && slider->isSliderDown();
  if (released ? !isContinuous() : (!dragging || isContinuous())) userDidChangeValue();
}

void NSSlider::mouseDown(NSEvent* event) { NSControl::mouseDown(event); }

void NSSlider::initWithCoder(NSCoder& coder) {
  NSControl::initWithCoder(coder);
  QSlider* slider = SliderOf(this);
  if (slider == nullptr) return;
  // The layout's range and value, in the QSlider's own terms.
  double minimum = slider->minimum();
  double maximum = slider->maximum();
  const double value = slider->value();
  if (coder.containsValueForKey("minValue")) minimum = slider->property("minValue").toDouble();
  if (coder.containsValueForKey("maxValue")) maximum = slider->property("maxValue").toDouble();
  if (!coder.containsValueForKey("continuous")) setContinuous(slider->hasTracking());
  slider->setTracking(true);
  fMin = std::min(minimum, maximum);
  fMax = std::max(minimum, maximum);
  setDoubleValue(value);
}
