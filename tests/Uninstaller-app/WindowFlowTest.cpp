// The confirmation sheets, the engine call and what follows it.
#include "FlowFixture.h"

#include <QtCore/QEvent>
#include <QtCore/QObject>
#include <QtWidgets/QApplication>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QWidget>

#include <functional>
#include <utility>

#include <ostream>
#include <string>
#include <vector>

namespace {

// Records windows appearing and leaving, in the order Qt shows and hides
// them: an alert by its own title (its title bar names the application),
// another window by its title.
class WindowEvents : public QObject {
 public:
  WindowEvents() { qApp->installEventFilter(this); }
  ~WindowEvents() override { qApp->removeEventFilter(this); }
  std::vector<std::string> events;

 protected:
  bool eventFilter(QObject* target, QEvent* event) override {
    auto* widget = qobject_cast<QWidget*>(target);
    if (widget != nullptr && widget->isWindow() &&
        (event->type() == QEvent::Show || event->type() == QEvent::Hide)) {
      auto* alertTitle = widget->findChild<QLabel*>("alertTitle");
      events.push_back((event->type() == QEvent::Show ? "show " : "hide ") +
                       (alertTitle != nullptr ? alertTitle->text() : widget->windowTitle()).toStdString());
    }
    return false;
  }
};

}  // namespace

// The variant with the extra warning, through the main window's button: each
// sheet leaves the screen before the next one comes, the engine runs with no
// sheet on screen, then the completion sheet shows the localized texts and
// the log.
TEST_F(FlowFixture, WarningVariantConfirmsTwiceThenRunsTheEngineAndShowsTheCompletionSheet) {
  ScriptedEngine::Script({{0, "Removed /usr/local/bin/orletctl.\n"}});
  WindowEvents windows;
  ScriptedEngine::Observe([&windows, this] {
    windows.events.push_back("engine");
    return std::string(Sheet() != nullptr ? "a sheet is shown" : "no sheet");
  });

  Click(fMainWindow, "Uninstall…");
  NSWindow* first = Sheet();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(AlertTitle(first), Zz("necessaryToRestart"));
  EXPECT_EQ(AlertMessage(first), Zz("chanceToSave"));
  EXPECT_EQ(ButtonTexts(first), QStringList({Zz("cancelButton"), Zz("proceedButton")}));

  Click(first, Zz("proceedButton"));
  NSWindow* second = Sheet();
  ASSERT_NE(second, nullptr);
  ASSERT_NE(second, first);
  EXPECT_EQ(AlertTitle(second), Zz("sharedWarningTitle"));
  EXPECT_EQ(AlertMessage(second), Zz("sharedWarningMessage"));
  EXPECT_EQ(ButtonTexts(second), QStringList({Zz("cancelButton"), Zz("proceedButton")}));
  EXPECT_TRUE(ScriptedEngine::Calls().empty());

  Click(second, Zz("proceedButton"));
  ASSERT_EQ(ScriptedEngine::Calls().size(), 1u);
  EXPECT_EQ(ScriptedEngine::Calls()[0].observed, "no sheet");

  EXPECT_EQ(Sheet(), fController->fCompleteWindow);
  EXPECT_TRUE(fController->fCompleteWindow->isVisible());
  EXPECT_EQ(fController->fCompleteTitle->stringValue().UTF8String(), Zz("uninstallSucceeded").toStdString());
  EXPECT_EQ(fController->fCompleteMessage->stringValue().UTF8String(), Zz("restartMessage").toStdString());
  EXPECT_EQ(fController->fCompleteRestartButton->title().UTF8String(), Zz("restartButton").toStdString());
  EXPECT_EQ(fController->fCompleteDoneButton->title().UTF8String(), Zz("quitButton").toStdString());
  EXPECT_EQ(fController->fCompleteUninstallLog->string().UTF8String(), "Removed /usr/local/bin/orletctl.\n");

  const std::string completion = "show " + fController->fCompleteWindow->title().UTF8String();
  EXPECT_EQ(windows.events,
            (std::vector<std::string>{"show " + Zz("necessaryToRestart").toStdString(),
                                      "hide " + Zz("necessaryToRestart").toStdString(),
                                      "show " + Zz("sharedWarningTitle").toStdString(),
                                      "hide " + Zz("sharedWarningTitle").toStdString(), "engine",
                                      completion}));
}

// The engine's prune-MIDI flag from the checkbox: a layout without the
// checkbox removes the MIDI set-up, and a mixed state counts as on.
struct PruneCase {
  const char* name;
  bool connected;
  NSInteger state;
  bool expected;
};

void PrintTo(const PruneCase& c, std::ostream* os) { *os << c.name; }

class PruneFlag : public FlowFixture, public ::testing::WithParamInterface<PruneCase> {};

TEST_P(PruneFlag, FollowsTheCheckbox) {
  const PruneCase& c = GetParam();
  ASSERT_NE(fController->fRemoveMidiDevices, nullptr) << "the layout connects the checkbox";
  if (c.connected) {
    fController->fRemoveMidiDevices->setAllowsMixedState(c.state == NSMixedState);
    fController->fRemoveMidiDevices->setState(c.state);
    ASSERT_EQ(fController->fRemoveMidiDevices->state(), c.state);
  } else {
    fController->fRemoveMidiDevices = nullptr;
  }
  ScriptedEngine::Script({{0, "done\n"}});

  fController->performSelector("uninstall:");
  ASSERT_NE(Sheet(), nullptr);
  Click(Sheet(), Zz("proceedButton"));

  ASSERT_EQ(ScriptedEngine::Calls().size(), 1u);
  EXPECT_EQ(ScriptedEngine::Calls()[0].pruneMIDI, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Checkbox, PruneFlag,
                         ::testing::Values(PruneCase{"Unconnected", false, NSOffState, true},
                                           PruneCase{"Off", true, NSOffState, false},
                                           PruneCase{"On", true, NSOnState, true},
                                           PruneCase{"Mixed", true, NSMixedState, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Cancel on any confirmation sheet ends the flow: no further sheet, no
// engine, whichever way the user cancels: a click on Cancel, Return while
// Cancel has the focus (not the default Remove), Escape, or closing the
// sheet with its title bar's button.
struct CancelCase {
  const char* name;
  const char* action;
  int proceedsBeforeCancel;
};

void PrintTo(const CancelCase& c, std::ostream* os) { *os << c.name; }

class Cancel : public FlowFixture, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(Cancel, EndsTheFlowWithoutTheEngine) {
  const CancelCase& c = GetParam();
  const std::vector<std::pair<const char*, std::function<void(NSWindow*)>>> ways = {
      {"click", [](NSWindow* sheet) { Click(sheet, Zz("cancelButton")); }},
      {"Return on Cancel",
       [](NSWindow* sheet) {
         auto* cancel = sheet->qtWidget()->findChild<QPushButton*>("alertAlternate");
         ASSERT_NE(cancel, nullptr);
         cancel->setFocus();
         QTest::keyClick(cancel, Qt::Key_Return);
       }},
      {"Escape", [](NSWindow* sheet) { QTest::keyClick(sheet->qtWidget()->focusWidget(), Qt::Key_Escape); }},
      {"close", [](NSWindow* sheet) { sheet->qtWidget()->close(); }},
  };
  for (const auto& [way, cancel] : ways) {
    SCOPED_TRACE(way);
    ScriptedEngine::Script({{0, "must not run\n"}});
    fController->performSelector(c.action);
    for (int i = 0; i < c.proceedsBeforeCancel; ++i) {
      ASSERT_NE(Sheet(), nullptr);
      Click(Sheet(), Zz("proceedButton"));
    }
    NSWindow* last = Sheet();
    ASSERT_NE(last, nullptr);
    cancel(last);
    ASSERT_TRUE(WaitFor([this] { return Sheet() == nullptr; }));
    Settle();

    EXPECT_EQ(Sheet(), nullptr);  // the dismissed alert is gone with nothing after it
    EXPECT_TRUE(ScriptedEngine::Calls().empty());
    EXPECT_FALSE(fController->fCompleteWindow->isVisible());
    EXPECT_TRUE(fMainWindow->isVisible());
    EXPECT_TRUE(fMainWindow->qtWidget()->isEnabled());
  }
}

INSTANTIATE_TEST_SUITE_P(Sheets, Cancel,
                         ::testing::Values(CancelCase{"PlainFirstSheet", "uninstall:", 0},
                                           CancelCase{"WarningVariantFirstSheet", "uninstallWithWarning:", 0},
                                           CancelCase{"WarningSheet", "uninstallWithWarning:", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// A failure shows the error sheet and puts its text in the log; a later
// success starts the log afresh, with nothing of the failed try before it.
TEST_F(FlowFixture, EachRunsLogStartsEmpty) {
  const std::string failure = "Uninstaller failed with error 5364 (0x000014f4)";
  const std::string success = "Removed 12 files and 3 folders.\n";
  ScriptedEngine::Script({{5364, failure}, {0, success}});

  fController->performSelector("uninstall:");
  Click(Sheet(), Zz("proceedButton"));
  NSWindow* error = Sheet();
  ASSERT_NE(error, nullptr);
  EXPECT_NE(error, fController->fCompleteWindow);
  EXPECT_FALSE(fController->fCompleteWindow->isVisible());
  EXPECT_EQ(AlertTitle(error), Zz("errorTemplate") + " 5364");
  EXPECT_EQ(AlertMessage(error), Zz("removalFailed") + "\n\n" + QString::fromStdString(failure));
  EXPECT_EQ(ButtonTexts(error), QStringList({Zz("okButton")}));
  EXPECT_EQ(fController->fCompleteUninstallLog->string().UTF8String(), failure);

  Click(error, Zz("okButton"));
  Settle();
  EXPECT_EQ(Sheet(), nullptr);

  fController->performSelector("uninstall:");
  Click(Sheet(), Zz("proceedButton"));
  ASSERT_EQ(ScriptedEngine::Calls().size(), 2u);
  EXPECT_EQ(Sheet(), fController->fCompleteWindow);
  EXPECT_EQ(fController->fCompleteUninstallLog->string().UTF8String(), success);
}

// A removal that ran and failed (5364) says so and shows the end of the log,
// which tells why; any other failure keeps the hint about the password.
TEST_F(FlowFixture, FailedRemovalShowsTheEndOfItsLog) {
  std::string longLog = "Uninstaller failed with error 5364 (0x000014f4)\n";
  for (int line = 1; line <= 30; ++line) longLog += "line " + std::to_string(line) + "\n";
  std::string lastTwelve;
  for (int line = 19; line <= 30; ++line) lastTwelve += "\nline " + std::to_string(line);
  struct Case {
    OSStatus status;
    std::string log;
    QString message;
  };
  const Case cases[] = {
      {5364, "Uninstaller failed with error 5364 (0x000014f4)\nCould not remove /usr/local/bin/orletsim\n",
       Zz("removalFailed") + "\n\nUninstaller failed with error 5364 (0x000014f4)\nCould not remove /usr/local/bin/orletsim"},
      {5364, longLog, Zz("removalFailed") + "\n\n\u2026" + QString::fromStdString(lastTwelve)},
      {-4960, "Uninstaller failed with error -4960 (0xffffeca0)", Zz("tryAgain")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log);
    ScriptedEngine::Script({{c.status, c.log}});
    fController->performSelector("uninstall:");
    Click(Sheet(), Zz("proceedButton"));
    NSWindow* error = Sheet();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(AlertMessage(error), c.message);
    Click(error, Zz("okButton"));
    Settle();
  }
}

// The user declined or cancelled the authentication: nothing is shown, the
// main window stays as it was, and only the log keeps the text.
class Silent : public FlowFixture, public ::testing::WithParamInterface<OSStatus> {};

TEST_P(Silent, NoSheetAfterTheEngine) {
  const std::string failure = "Uninstaller failed with error " + std::to_string(GetParam());
  ScriptedEngine::Script({{GetParam(), failure}});

  fController->performSelector("uninstall:");
  Click(Sheet(), Zz("proceedButton"));
  Settle();

  ASSERT_EQ(ScriptedEngine::Calls().size(), 1u);
  EXPECT_EQ(Sheet(), nullptr);
  EXPECT_FALSE(fController->fCompleteWindow->isVisible());
  EXPECT_TRUE(fMainWindow->isVisible());
  EXPECT_EQ(fController->fCompleteUninstallLog->string().UTF8String(), failure);
}

INSTANTIATE_TEST_SUITE_P(Authentication, Silent, ::testing::Values(5362, 5363),
                         [](const auto& info) { return info.param == 5362 ? "Denied" : "Canceled"; });

// The short alert forms name no default button: it reads "okButton".
TEST_F(FlowFixture, AlertWithoutDefaultButtonShowsTheOkText) {
  fController->runAlertWithTitle("sharedWarningTitle", "sharedWarningMessage");
  NSWindow* alert = Sheet();
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(AlertTitle(alert), Zz("sharedWarningTitle"));
  EXPECT_EQ(ButtonTexts(alert), QStringList({Zz("okButton")}));
  Click(alert, Zz("okButton"));
  Settle();
  EXPECT_EQ(Sheet(), nullptr);
}
