// Standard alert sheets: title, informative text and up to three buttons.
#include <AppKit/NSApplication.h>
#include <AppKit/NSPanel.h>

#include "AppKitWidgets.h"

#include <QtGui/QGuiApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <cstdarg>
#include <vector>

namespace {

// Alerts on screen; each is let go after it has been dismissed.
std::vector<std::shared_ptr<NSWindow>>& OpenAlerts() {
  static auto* alerts = new std::vector<std::shared_ptr<NSWindow>>;
  return *alerts;
}

QString Q(const NSString& s) { return QString::fromStdString(s.UTF8String()); }

// The application's name, as the desktop's dialogs are titled: the main
// bundle's display name (else its name) in the user's language, else Qt's
// application name.
NSString ApplicationName() {
  if (std::shared_ptr<NSBundle> bundle = NSBundle::mainBundle()) {
    NSString name = bundle->stringForInfoDictionaryKey("CFBundleDisplayName");
    if (name.isNil() || name.length() == 0) name = bundle->stringForInfoDictionaryKey("CFBundleName");
    if (!name.isNil() && name.length() > 0) return bundle->localizedStringForKey(name, name, NSString());
  }
  return NSString(QGuiApplication::applicationDisplayName().toStdString());
}

}  // namespace

void NSBeginAlertSheet(const NSString& title, const NSString& defaultButton, const NSString& alternateButton,
                       const NSString& otherButton, NSWindow* docWindow, id modalDelegate, SEL didEndSelector,
                       SEL didDismissSelector, void* contextInfo, const char* msgFormat, ...) {
  NSString message;
  if (msgFormat != nullptr) {
    va_list arguments;
    va_start(arguments, msgFormat);
    message = NSString::stringWithFormatArguments(NSString(msgFormat), arguments);
    va_end(arguments);
  }

  auto alert = std::make_shared<NSWindow>(NSMakeRect(0, 0, 420, 160));
  alert->setShowsResizeIndicator(false);
  // The title bar names the application; the alert's own title is its
  // first line inside.
  alert->setTitle(ApplicationName());
  alert->qtWidget()->setProperty("alert", true);
  QWidget* content = alert->contentView()->qtWidget();
  content->setObjectName("alert");
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(20, 16, 20, 16);
  layout->setSpacing(10);
  auto* titleLabel = new QLabel(Q(title), content);
  titleLabel->setObjectName("alertTitle");
  titleLabel->setTextFormat(Qt::PlainText);
  titleLabel->setWordWrap(true);
  QFont bold = titleLabel->font();
  bold.setBold(true);
  titleLabel->setFont(bold);
  layout->addWidget(titleLabel);
  if (!message.isNil() && message.length() > 0) {
    auto* messageLabel = new QLabel(Q(message), content);
    messageLabel->setObjectName("alertMessage");
    messageLabel->setTextFormat(Qt::PlainText);
    messageLabel->setWordWrap(true);
    layout->addWidget(messageLabel);
  }
  layout->addStretch(1);
  // What a screen reader reads out for the alert as a whole.
  alert->qtWidget()->setAccessibleDescription(message.isNil() || message.length() == 0
                                                  ? Q(title)
                                                  : Q(title) + QStringLiteral("\n") + Q(message));
  auto* buttons = new QHBoxLayout;
  layout->addLayout(buttons);

  std::weak_ptr<NSWindow> weakAlert = alert;
  auto finish = [weakAlert, modalDelegate, didEndSelector, didDismissSelector, contextInfo](NSInteger code) {
    std::shared_ptr<NSWindow> sheet = weakAlert.lock();
    if (!sheet || !sheet->isVisible()) return;  // one answer per alert
    if (modalDelegate != nullptr && didEndSelector) {
      modalDelegate->performSheetSelector(didEndSelector, sheet.get(), code, contextInfo);
    }
    sheet->orderOut(nullptr);
    if (modalDelegate != nullptr && didDismissSelector) {
      modalDelegate->performSheetSelector(didDismissSelector, sheet.get(), code, contextInfo);
    }
    auto& alerts = OpenAlerts();
    std::erase(alerts, sheet);
    // The button that was clicked is still in its click handler: the window
    // goes once the event loop is back.
    AppKitRunLater([sheet] {});
  };
  auto addButton = [&](const NSString& text, NSInteger code, const char* name) {
    auto* button = new QPushButton(Q(text), content);
    button->setObjectName(name);
    QObject::connect(button, &QPushButton::clicked, [finish, code] { finish(code); });
    buttons->addWidget(button);
    return button;
  };
  // The other button sits apart on the left, the default one on the right.
  if (!otherButton.isNil()) addButton(otherButton, NSAlertOtherReturn, "alertOther");
  buttons->addStretch(1);
  // Escape answers with the alternate button, as the platform's Cancel does.
  if (!alternateButton.isNil())
    addButton(alternateButton, NSAlertAlternateReturn, "alertAlternate")
        ->setProperty("keyEquivalent", QStringLiteral("\x1b"));
  QPushButton* defaultPush =
      addButton(defaultButton.isNil() ? NSString("OK") : defaultButton, NSAlertDefaultReturn, "alertDefault");
  defaultPush->setDefault(true);
  defaultPush->setFocus();

  const QSize size = content->sizeHint().expandedTo(QSize(420, 120));
  alert->setFrame(NSMakeRect(0, 0, size.width(), size.height()), false);
  // An alert keeps the size its text needs, as a message box does.
  alert->qtWidget()->setFixedSize(alert->qtWidget()->size());
  OpenAlerts().push_back(alert);
  if (docWindow != nullptr) alert->attachAsSheet(docWindow);
  alert->makeKeyAndOrderFront(nullptr);
}
