// Text fields on QLabel. An attributed value is shown as rich text; the text
// colour is the label's palette, so it also colours the attributed text.
#include <AppKit/NSTextField.h>

#include "AppKitWidgets.h"

#include <Base/CLocale.h>

#include <QtGui/QPalette>
#include <QtWidgets/QStyle>
#include <QtWidgets/QLabel>

#include <cstdlib>

namespace {

QLabel* LabelOf(const NSView* view) { return static_cast<QLabel*>(view->qtWidget()); }

QString ToQString(const NSString& s) { return QString::fromStdString(s.UTF8String()); }

}  // namespace

NSTextField::NSTextField() : NSControl(new AppKitWidget<QLabel>, true) {
  LabelOf(this)->setTextInteractionFlags(Qt::NoTextInteraction);
  fValue = NSAttributedString(NSString(""));
}

NSTextField::NSTextField(NSRect frame) : NSTextField() { setFrame(frame); }

NSString NSTextField::stringValue() const { return fValue.string().isNil() ? NSString("") : fValue.string(); }

void NSTextField::setStringValue(const NSString& value) {
  fValue = NSAttributedString(value.isNil() ? NSString("") : value);
  show();
}

int NSTextField::intValue() const { return static_cast<int>(std::strtol(stringValue().UTF8String().c_str(), nullptr, 10)); }
// Numbers by the platform's fixed rule (a point as the decimal mark).
float NSTextField::floatValue() const {
  const base::CLocaleScope fixedRule;
  return std::strtof(stringValue().UTF8String().c_str(), nullptr);
}
double NSTextField::doubleValue() const {
  const base::CLocaleScope fixedRule;
  return std::strtod(stringValue().UTF8String().c_str(), nullptr);
}

NSAttributedString NSTextField::attributedStringValue() const { return fValue; }

void NSTextField::setAttributedStringValue(const NSAttributedString& value) {
  fValue = value;
  show();
}

void NSTextField::setTextColor(std::shared_ptr<NSColor> color) {
  fTextColor = std::move(color);
  QLabel* label = LabelOf(this);
  if (label == nullptr) return;
  QPalette palette = label->palette();
  if (fTextColor) {
    palette.setColor(QPalette::WindowText,
                     QColor::fromRgbF(static_cast<float>(fTextColor->redComponent()),
                                      static_cast<float>(fTextColor->greenComponent()),
                                      static_cast<float>(fTextColor->blueComponent()),
                                      static_cast<float>(fTextColor->alphaComponent())));
  } else {
    palette.setColor(QPalette::WindowText, label->style()->standardPalette().color(QPalette::WindowText));
  }
  label->setPalette(palette);
}

void NSTextField::show() {
  QLabel* label = LabelOf(this);
  if (label == nullptr) return;
  const QString text = ToQString(fValue.string());
  if (fValue.attributes().count() == 0) {
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return;
  }
  // The link is not made clickable by the label: a field that follows links
  // does so in its own mouseDown:.
  QString html = text.toHtmlEscaped();
  if (fValue.isUnderlined()) html = "<span style=\"text-decoration: underline;\">" + html + "</span>";
  label->setTextFormat(Qt::RichText);
  label->setText(html);
}

void NSTextField::mouseDown(NSEvent* event) { NSControl::mouseDown(event); }

void NSTextField::initWithCoder(NSCoder& coder) {
  NSControl::initWithCoder(coder);
  if (QLabel* label = LabelOf(this)) {
    fValue = NSAttributedString(NSString(label->text().toStdString()));
    show();
  }
}
