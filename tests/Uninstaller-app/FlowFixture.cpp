/*
 * Gives each test a freshly loaded window and helpers that work it through the Qt widgets
 * underneath. SetUp resets the scripted engine, then takes fController and fMainWindow as raw
 * pointers from fNib, so use them only until TearDown resets it. The flow helpers look up the
 * attached sheet after each click, because one answer can bring up the next sheet.
 */
#include "FlowFixture.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLabel>

#include <algorithm>

QString Zz(const char* key) { return QString("[zz] ") + key; }

void FlowFixture::SetUp() {
  // Drops answers and recorded calls left by an earlier test; until a test scripts its own, an
  // engine call returns -1.
  ScriptedEngine::Script({});
  ScriptedEngine::Observe(nullptr);
  std::string error;
  fNib = NSNib::loadNibNamed("Uninstaller", *NSBundle::mainBundle(), NSApp, &error);
  ASSERT_TRUE(fNib) << error;
  ASSERT_FALSE(fNib->objects().empty());
  fController = dynamic_cast<UninstallerController*>(fNib->objects().front().get());
  ASSERT_NE(fController, nullptr);
  fMainWindow = fNib->rootWindow();
  ASSERT_NE(fMainWindow, nullptr);
  NSApp->setMainWindow(fMainWindow);
  fMainWindow->makeKeyAndOrderFront(nullptr);
  ASSERT_TRUE(WaitFor([this] { return fMainWindow->isVisible(); }));
}

void FlowFixture::TearDown() {
  // TearDown also runs when an assertion ended SetUp early, so the controller and window may still
  // be null here.
  if (fController != nullptr) NSApp->endSheet(fController->fCompleteWindow);
  if (NSWindow* sheet = Sheet()) sheet->orderOut(nullptr);
  NSApp->setMainWindow(nullptr);
  fNib.reset();
  Settle();
}

NSWindow* FlowFixture::Sheet() const { return fMainWindow != nullptr ? fMainWindow->attachedSheet() : nullptr; }

QString FlowFixture::AlertTitle(NSWindow* alert) {
  auto* label = alert->qtWidget()->findChild<QLabel*>("alertTitle");
  return label != nullptr ? label->text() : QString();
}

QString FlowFixture::AlertMessage(NSWindow* alert) {
  auto* label = alert->qtWidget()->findChild<QLabel*>("alertMessage");
  return label != nullptr ? label->text() : QString();
}

QStringList FlowFixture::ButtonTexts(NSWindow* window) {
  QList<QAbstractButton*> buttons = window->qtWidget()->findChildren<QAbstractButton*>();
  buttons.removeIf([](QAbstractButton* b) { return !b->isVisible(); });
  std::sort(buttons.begin(), buttons.end(), [window](QAbstractButton* a, QAbstractButton* b) {
    // A button's own x is relative to its parent, so positions are compared in window coordinates:
    // x 5 inside a container at 200 counts as 205.
    return a->mapTo(window->qtWidget(), QPoint()).x() < b->mapTo(window->qtWidget(), QPoint()).x();
  });
  QStringList texts;
  for (QAbstractButton* button : buttons) texts << button->text();
  return texts;
}

void FlowFixture::Click(NSWindow* window, const QString& text) {
  for (QAbstractButton* button : window->qtWidget()->findChildren<QAbstractButton*>()) {
    if (button->isVisible() && button->text() == text) {
      QTest::mouseClick(button, Qt::LeftButton);
      return;
    }
  }
  // This failure is not fatal, so the caller carries on after a missed click.
  ADD_FAILURE() << "no button \"" << text.toStdString() << "\" in the window; it has: "
                << ButtonTexts(window).join(", ").toStdString();
}

void FlowFixture::Click(NSButton* button) {
  auto* widget = qobject_cast<QAbstractButton*>(button->qtWidget());
  ASSERT_NE(widget, nullptr);
  ASSERT_TRUE(widget->isVisible());
  QTest::mouseClick(widget, Qt::LeftButton);
}

bool FlowFixture::WaitFor(const std::function<bool()>& done) { return QTest::qWaitFor(done, 5000); }

void FlowFixture::Settle() {
  // Work queued to run "once the event loop is back" may queue more.
  for (int round = 0; round < 3; ++round) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
  }
}

void FlowFixture::ConfirmUninstall(int sheets) {
  Click(fMainWindow, "Uninstall…");
  for (int i = 0; i < sheets; ++i) {
    NSWindow* sheet = Sheet();
    // A fatal assertion leaves only this helper; a test that must stop too wraps the call in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_NE(sheet, nullptr) << "confirmation sheet " << i + 1;
    Click(sheet, Zz("proceedButton"));
  }
}

void FlowFixture::ShowCompletionSheet() {
  ScriptedEngine::Script({{0, "Removed everything.\n"}});
  // Sends the action straight to the controller instead of clicking the main window's button, then
  // accepts a single sheet.
  fController->performSelector("uninstall:");
  ASSERT_NE(Sheet(), nullptr);
  Click(Sheet(), Zz("proceedButton"));
  ASSERT_EQ(Sheet(), fController->fCompleteWindow);
}
