// Keyboard and screen readers, in process: Tab reaches every control of the
// main window and of each sheet, Space and Return work the focused control,
// and Qt's accessibility interfaces give every control a name.
#include "FlowFixture.h"

#include <QtGui/QAccessible>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTextEdit>

#include <algorithm>
#include <string>
#include <vector>

namespace {

std::string AccessibleName(QWidget* widget) {
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
  return accessible != nullptr ? accessible->text(QAccessible::Name).toStdString() : std::string();
}

// The controls a user works in the window: its visible buttons and text views.
std::vector<QWidget*> Controls(NSWindow* window) {
  std::vector<QWidget*> controls;
  for (QWidget* widget : window->qtWidget()->findChildren<QWidget*>()) {
    if (!widget->isVisible()) continue;
    if (qobject_cast<QAbstractButton*>(widget) != nullptr || qobject_cast<QTextEdit*>(widget) != nullptr) {
      controls.push_back(widget);
    }
  }
  return controls;
}

QWidget* Focus() { return QApplication::focusWidget(); }

// Makes the window the active one, as a click on it would.
void Activate(NSWindow* window) {
  QApplication::setActiveWindow(window->qtWidget());
  ASSERT_EQ(QApplication::activeWindow(), window->qtWidget());
  ASSERT_NE(Focus(), nullptr) << "nothing in the window has the focus";
}

void Press(Qt::Key key) {
  ASSERT_NE(Focus(), nullptr);
  QTest::keyClick(Focus(), key);
}

// The object names of the widgets Tab moves to, `presses` times.
std::vector<std::string> TabChain(int presses) {
  std::vector<std::string> reached;
  for (int i = 0; i < presses && Focus() != nullptr; ++i) {
    QTest::keyClick(Focus(), Qt::Key_Tab);
    reached.push_back(Focus()->objectName().toStdString());
  }
  return reached;
}

// Tab from the current focus until it reaches the named widget (at most
// `presses` steps).
void TabTo(const char* name, int presses = 10) {
  for (int i = 0; i < presses && Focus() != nullptr && Focus()->objectName() != name; ++i) {
    QTest::keyClick(Focus(), Qt::Key_Tab);
  }
  ASSERT_NE(Focus(), nullptr);
  ASSERT_EQ(Focus()->objectName().toStdString(), name);
}

// Tab visits every control of the window, each once per round.
void ExpectTabReachesEveryControl(NSWindow* window, const std::vector<std::string>& inOrder) {
  const std::vector<QWidget*> controls = Controls(window);
  ASSERT_EQ(controls.size(), inOrder.size());
  const std::vector<std::string> reached = TabChain(int(2 * controls.size()));
  for (QWidget* control : controls) {
    EXPECT_EQ(std::count(reached.begin(), reached.end(), control->objectName().toStdString()), 2)
        << control->objectName().toStdString() << " is not reached once per round";
  }
  // In reading order: from the first control in the list, the next ones.
  auto first = std::find(reached.begin(), reached.end(), inOrder.front());
  ASSERT_LE(std::distance(first, reached.end()), std::ptrdiff_t(reached.size()));
  ASSERT_GE(std::distance(first, reached.end()), std::ptrdiff_t(inOrder.size()));
  EXPECT_EQ(std::vector<std::string>(first, first + std::ptrdiff_t(inOrder.size())), inOrder);
}

}  // namespace

class Keyboard : public FlowFixture {};

// The main window in reading order; Space ticks the box, Return on the
// Uninstall button opens the sheets, whose default button has the focus so
// that Return confirms and Tab then Space cancels.
TEST_F(Keyboard, MainWindowAndConfirmationSheetsWorkWithoutAMouse) {
  Activate(fMainWindow);
  ExpectTabReachesEveryControl(fMainWindow, {"fReadMe", "fRemoveMidiDevices", "quitButton", "uninstallButton"});

  TabTo("fRemoveMidiDevices");
  auto* checkbox = qobject_cast<QCheckBox*>(Focus());
  ASSERT_NE(checkbox, nullptr);
  const bool ticked = checkbox->isChecked();
  Press(Qt::Key_Space);
  EXPECT_NE(checkbox->isChecked(), ticked);
  Press(Qt::Key_Space);
  EXPECT_EQ(checkbox->isChecked(), ticked);

  // Cancel with the keyboard: Tab from the default button to Cancel, Space.
  TabTo("uninstallButton");
  Press(Qt::Key_Return);
  NSWindow* first = Sheet();
  ASSERT_NE(first, nullptr);
  Activate(first);
  EXPECT_EQ(Focus()->objectName().toStdString(), "alertDefault");
  ExpectTabReachesEveryControl(first, {"alertAlternate", "alertDefault"});
  TabTo("alertAlternate");
  Press(Qt::Key_Space);
  ASSERT_TRUE(WaitFor([this] { return Sheet() == nullptr; }));
  EXPECT_TRUE(ScriptedEngine::Calls().empty());

  // Confirm with Return on both sheets: the engine runs once.
  ScriptedEngine::Script({{0, "Removed /usr/local/bin/orletctl.\n"}});
  Activate(fMainWindow);
  TabTo("uninstallButton");
  Press(Qt::Key_Return);
  for (int sheet = 0; sheet < 2; ++sheet) {
    ASSERT_NE(Sheet(), nullptr) << "confirmation sheet " << sheet + 1;
    Activate(Sheet());
    EXPECT_EQ(Focus()->objectName().toStdString(), "alertDefault");
    Press(Qt::Key_Return);
  }
  ASSERT_EQ(ScriptedEngine::Calls().size(), 1u);
  EXPECT_EQ(Sheet(), fController->fCompleteWindow);
}

// The completion sheet: Tab reaches the disclosure, Quit and Restart, and
// once Space has unfolded the log, the log as well.
TEST_F(Keyboard, CompletionSheetReachesItsButtonsAndTheUnfoldedLog) {
  ASSERT_NO_FATAL_FAILURE(ShowCompletionSheet());
  NSWindow* sheet = fController->fCompleteWindow;
  Activate(sheet);
  ExpectTabReachesEveryControl(sheet, {"fCompleteMoreInfoToggleButton", "fCompleteDoneButton", "fCompleteRestartButton"});

  TabTo("fCompleteMoreInfoToggleButton");
  Press(Qt::Key_Space);
  EXPECT_TRUE(fController->fCompleteMoreInfoVisible);
  ExpectTabReachesEveryControl(sheet, {"fCompleteMoreInfoToggleButton", "fCompleteDoneButton", "fCompleteRestartButton",
                                       "fCompleteUninstallLog"});
  // The restart button is the sheet's default: Return there restarts.
  auto* restart = qobject_cast<QPushButton*>(fController->fCompleteRestartButton->qtWidget());
  ASSERT_NE(restart, nullptr);
  EXPECT_TRUE(restart->isDefault());
}

// What a screen reader says for each control and window: the windows by
// their titles, buttons, checkbox and labels by their texts, and the two
// text views by the names the layout gives them.
TEST_F(Keyboard, EveryControlAndWindowHasAnAccessibleName) {
  EXPECT_EQ(AccessibleName(fController->fReadMe->qtWidget()), "About the removal");
  EXPECT_EQ(AccessibleName(fController->fCompleteUninstallLog->qtWidget()), "Removal log");

  auto expectNamed = [](NSWindow* window) {
    SCOPED_TRACE(window->title().UTF8String());
    EXPECT_EQ(AccessibleName(window->qtWidget()), window->title().UTF8String());
    EXPECT_FALSE(window->title().UTF8String().empty());
    std::vector<QWidget*> named = Controls(window);
    for (QLabel* label : window->qtWidget()->findChildren<QLabel*>()) {
      if (label->isVisible()) named.push_back(label);
    }
    EXPECT_FALSE(named.empty());
    for (QWidget* widget : named) {
      EXPECT_FALSE(AccessibleName(widget).empty()) << widget->objectName().toStdString();
    }
  };
  expectNamed(fMainWindow);

  fController->performSelector("uninstall:");
  ASSERT_NE(Sheet(), nullptr);
  expectNamed(Sheet());
  ScriptedEngine::Script({{0, "Removed everything.\n"}});
  Click(Sheet(), Zz("proceedButton"));
  ASSERT_EQ(Sheet(), fController->fCompleteWindow);
  Click(fController->fCompleteMoreInfoToggleButton);
  expectNamed(fController->fCompleteWindow);
}
