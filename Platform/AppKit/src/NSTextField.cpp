// Text fields on QLabel. An attributed value is shown as rich text; the text
// colour is the label's palette, so it also colours the attributed text.
#include <AppKit/NSTextField.h>

#include "AppKitWidgets.h"

#include <Base/CLocale.h>

#include <QtGui/QAccessible>
#include <QtGui/QKeyEvent>
#include <QtGui/QPalette>
#include <QtWidgets/QAccessibleWidget>
#include <QtWidgets/QLabel>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOptionFocusRect>
#include <QtWidgets/QStylePainter>

#include <cstdlib>

const NSString NSAccessibilityStaticTextRole("AXStaticText");
const NSString NSAccessibilityLinkRole("AXLink");

namespace {

QLabel* LabelOf(const NSView* view) { return static_cast<QLabel*>(view->qtWidget()); }

QString ToQString(const NSString& s) { return QString::fromStdString(s.UTF8String()); }

NSTextField* FieldOf(const QWidget* widget) { return dynamic_cast<NSTextField*>(NSView::viewForWidget(widget)); }

// The label of a field: Space, Return and Enter on a field that takes the
// focus are its click, as they are a button's.
class NSTextFieldWidget : public AppKitWidget<QLabel> {
 protected:
  void keyPressEvent(QKeyEvent* event) override {
    const bool plain = event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier;
    const int key = event->key();
    NSTextField* field = FieldOf(this);
    if (plain && field != nullptr && !field->refusesFirstResponder() &&
        (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter)) {
      event->accept();
      field->performClick(nullptr);
      return;
    }
    AppKitWidget<QLabel>::keyPressEvent(event);
  }
  // A label draws no focus of its own; one that takes the focus shows it as
  // the style shows a focused button's.
  void paintEvent(QPaintEvent* event) override {
    AppKitWidget<QLabel>::paintEvent(event);
    if (!hasFocus()) return;
    QStylePainter painter(this);
    QStyleOptionFocusRect option;
    option.initFrom(this);
    option.backgroundColor = palette().color(QPalette::Window);
    painter.drawPrimitive(QStyle::PE_FrameFocusRect, option);
  }
};

// What a screen reader learns of a link field: role link, its text as its
// name, and one action, press, that follows it.
class NSLinkFieldAccessible : public QAccessibleWidget {
 public:
  explicit NSLinkFieldAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Link) {}
  QString text(QAccessible::Text kind) const override {
    if (kind == QAccessible::Name) {
      if (const NSTextField* field = FieldOf(widget())) return ToQString(field->stringValue());
    }
    return QAccessibleWidget::text(kind);
  }
  QStringList actionNames() const override { return {pressAction()}; }
  void doAction(const QString& name) override {
    if (name != pressAction()) return;
    if (NSTextField* field = FieldOf(widget())) field->performClick(nullptr);
  }
  QStringList keyBindingsForAction(const QString& name) const override {
    return name == pressAction() ? QStringList{QStringLiteral("Space"), QStringLiteral("Return")} : QStringList();
  }
};

QAccessibleInterface* TextFieldAccessibleFactory(const QString&, QObject* object) {
  auto* widget = qobject_cast<QLabel*>(object);
  if (widget == nullptr) return nullptr;
  const NSTextField* field = FieldOf(widget);
  if (field == nullptr || field->accessibilityRole().UTF8String() != NSAccessibilityLinkRole.UTF8String()) {
    return nullptr;
  }
  return new NSLinkFieldAccessible(widget);
}

void InstallTextFieldAccessibility() {
  static const bool installed = [] {
    QAccessible::installFactory(TextFieldAccessibleFactory);
    return true;
  }();
  (void)installed;
}

}  // namespace

NSTextField::NSTextField() : NSControl(new NSTextFieldWidget, true), fAccessibilityRole(NSAccessibilityStaticTextRole) {
  InstallTextFieldAccessibility();
  LabelOf(this)->setTextInteractionFlags(Qt::NoTextInteraction);
  fValue = NSAttributedString(NSString(""));
}

bool NSTextField::refusesFirstResponder() const {
  const QWidget* label = qtWidget();
  return label == nullptr || label->focusPolicy() == Qt::NoFocus;
}

void NSTextField::setRefusesFirstResponder(bool refuses) {
  if (QWidget* label = qtWidget()) label->setFocusPolicy(refuses ? Qt::NoFocus : Qt::StrongFocus);
}

void NSTextField::performClick(id) { sendAction(action(), target()); }

void NSTextField::setAccessibilityRole(const NSString& role) {
  if (role == fAccessibilityRole) return;
  fAccessibilityRole = role;
  // Screen readers may already have met the field in its old role (a
  // label's text change announces it): its interface is made anew.
  QWidget* label = qtWidget();
  if (label == nullptr) return;
  QAccessibleInterface* known = QAccessible::queryAccessibleInterface(label);
  const bool isLink = role == NSAccessibilityLinkRole;
  if (known != nullptr && (known->role() == QAccessible::Link) != isLink) {
    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(known));
  }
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
