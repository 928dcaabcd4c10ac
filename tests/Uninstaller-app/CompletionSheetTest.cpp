// The completion sheet: its folding log and its quit button.
#include "EnvGuard.h"
#include "FlowFixture.h"

#include <QtCore/QTimer>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QPushButton>

#include <functional>

namespace {

// The layout's completion window is 400 high with the log shown.
constexpr CGFloat kUnfoldedHeight = 400;

}  // namespace

class CompletionSheet : public FlowFixture {
 protected:
  // A restart pressed by a fault here reaches no system bus (the machine's
  // would restart it) and shows the error sheet instead.
  CompletionSheet() { fNoSystemBus.Set("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/orlet-no-bus"); }
  orlettest::EnvGuard fNoSystemBus;

  NSScrollView* LogScroller() const { return fController->fCompleteUninstallLog->enclosingScrollView(); }
};

// After start-up the log is folded away: the window is shorter by the log's
// height, the button offers more, and there is no resize indicator.
TEST_F(CompletionSheet, StartsWithTheLogFoldedAway) {
  NSWindow* window = fController->fCompleteWindow;
  NSScrollView* scroller = LogScroller();
  ASSERT_NE(scroller, nullptr);
  const CGFloat h = NSHeight(scroller->frame());
  EXPECT_GT(h, 0);
  EXPECT_EQ(NSHeight(window->frame()), kUnfoldedHeight - h);
  EXPECT_EQ(scroller->superview(), nullptr);
  EXPECT_EQ(fController->fCompleteMoreInfoToggleButton->title().UTF8String(), "[zz] moreInfoButton");
  EXPECT_FALSE(window->showsResizeIndicator());
  EXPECT_FALSE(fController->fCompleteMoreInfoVisible);
}

// Each click moves only the bottom edge, by the log's height; two clicks
// give back the frame exactly. The log comes back as the last subview with
// the frame it had, and the disclosure state survives a second showing,
// whose log holds only its own run's text.
TEST_F(CompletionSheet, ToggleMovesOnlyTheBottomEdgeAndTwoTogglesRestoreTheFrame) {
  ShowCompletionSheet();
  NSWindow* window = fController->fCompleteWindow;
  NSScrollView* scroller = LogScroller();
  const NSRect scrollerFrame = scroller->frame();
  const CGFloat h = NSHeight(scrollerFrame);
  const NSRect folded = window->frame();

  Click(fController->fCompleteMoreInfoToggleButton);
  const NSRect open = window->frame();
  EXPECT_EQ(open.origin.x, folded.origin.x);
  EXPECT_EQ(open.size.width, folded.size.width);
  EXPECT_EQ(open.origin.y, folded.origin.y - h);
  EXPECT_EQ(open.size.height, folded.size.height + h);
  EXPECT_EQ(NSMaxY(open), NSMaxY(folded));
  EXPECT_EQ(fController->fCompleteMoreInfoToggleButton->title().UTF8String(), "[zz] lessInfoButton");
  EXPECT_TRUE(window->showsResizeIndicator());
  ASSERT_EQ(scroller->superview(), window->contentView());
  EXPECT_EQ(window->contentView()->subviews().back().get(), scroller);
  EXPECT_EQ(scroller->frame(), scrollerFrame);
  EXPECT_FALSE(scroller->isHidden());

  Click(fController->fCompleteMoreInfoToggleButton);
  EXPECT_EQ(window->frame(), folded);
  EXPECT_EQ(fController->fCompleteMoreInfoToggleButton->title().UTF8String(), "[zz] moreInfoButton");
  EXPECT_FALSE(window->showsResizeIndicator());
  EXPECT_EQ(scroller->superview(), nullptr);

  // Open it, end the sheet, and run again: it comes back open.
  Click(fController->fCompleteMoreInfoToggleButton);
  NSApp->endSheet(window);
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(Sheet(), nullptr);
  ShowCompletionSheet();
  EXPECT_TRUE(fController->fCompleteMoreInfoVisible);
  EXPECT_EQ(NSHeight(window->frame()), kUnfoldedHeight);
  EXPECT_EQ(scroller->superview(), window->contentView());
  EXPECT_EQ(fController->fCompleteUninstallLog->string().UTF8String(), "Removed everything.\n");
}

// Quit ends the sheet and the application's loop.
TEST_F(CompletionSheet, QuitEndsTheSheetAndTheApplication) {
  ShowCompletionSheet();
  bool gaveUp = false;
  QTimer::singleShot(0, [this] { Click(fController->fCompleteDoneButton); });
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [&gaveUp] {
    gaveUp = true;
    QApplication::exit(1);
  });
  guard.start(10000);

  NSApp->run();
  EXPECT_FALSE(gaveUp) << "the application did not end";
  EXPECT_FALSE(fController->fCompleteWindow->isVisible());
  EXPECT_EQ(Sheet(), nullptr);
}

// The keyboard and the title bar on the completion sheet: Return presses the
// focused button, so Return on Quit or on the disclosure button never
// restarts the computer; Escape and closing the sheet are its Quit.
struct DoneCase {
  const char* name;
  std::function<void(UninstallerController*)> act;
};

void PrintTo(const DoneCase& c, std::ostream* os) { *os << c.name; }

class CompletionSheetDone : public CompletionSheet, public ::testing::WithParamInterface<DoneCase> {};

TEST_P(CompletionSheetDone, QuitsWithoutRestarting) {
  ShowCompletionSheet();
  bool gaveUp = false;
  QTimer::singleShot(0, [this] { GetParam().act(fController); });
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [&gaveUp] {
    gaveUp = true;
    QApplication::exit(1);
  });
  guard.start(10000);

  NSApp->run();
  EXPECT_FALSE(gaveUp) << "the application did not end";
  EXPECT_FALSE(fController->fCompleteWindow->isVisible());
  EXPECT_EQ(Sheet(), nullptr) << "a restart was asked for";
}

INSTANTIATE_TEST_SUITE_P(
    Keys, CompletionSheetDone,
    ::testing::Values(DoneCase{"ReturnOnQuit",
                               [](UninstallerController* c) {
                                 QWidget* quit = c->fCompleteDoneButton->qtWidget();
                                 quit->setFocus();
                                 QTest::keyClick(quit, Qt::Key_Return);
                               }},
                      DoneCase{"Escape",
                               [](UninstallerController* c) {
                                 QTest::keyClick(c->fCompleteWindow->qtWidget(), Qt::Key_Escape);
                               }},
                      DoneCase{"Close", [](UninstallerController* c) { c->fCompleteWindow->qtWidget()->close(); }}),
    [](const auto& info) { return std::string(info.param.name); });

// Return on the disclosure button unfolds the log; the sheet stays, and the
// restart button, the default, is not pressed.
TEST_F(CompletionSheet, ReturnOnTheDisclosureButtonUnfoldsTheLog) {
  ShowCompletionSheet();
  QWidget* toggle = fController->fCompleteMoreInfoToggleButton->qtWidget();
  toggle->setFocus();
  QTest::keyClick(toggle, Qt::Key_Return);
  ASSERT_TRUE(WaitFor([this] { return fController->fCompleteMoreInfoVisible != 0; }));
  Settle();
  EXPECT_EQ(Sheet(), fController->fCompleteWindow) << "a restart was asked for";
  EXPECT_TRUE(fController->fCompleteWindow->isVisible());
}
