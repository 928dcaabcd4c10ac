// Alert sheets and sheets: return codes and the order of the callbacks.
#include "TestClasses.h"

#include <QtGui/QAccessible>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

namespace {

// Opens alerts and sheets on a parent window, answers them by mouse, key or close request, and
// compares the callbacks with an expected list. SheetDelegate turns each callback into text such
// as "end 1 shown" or "dismiss 0 gone", made of the return code and whether the sheet was visible
// at that moment, so comparing one vector checks codes, order and visibility together. ShownAlert
// gives the Qt widget of the alert attached to the parent, and its buttons and labels are then
// found by object name.
class SheetDelegate : public NSObject {
 public:
  // Ties the selector texts to the member functions and builds on NSObject's table. It is static,
  // so it is built once and shared by all delegates; a new callback needs an entry here to be
  // found by its selector.
  const NSMembers& members() const override {
    static const NSMembers table(NSObject::members(), {
        NSMethod("sheetDidEnd:returnCode:contextInfo:", &SheetDelegate::didEnd),
        NSMethod("sheetDidDismiss:returnCode:contextInfo:", &SheetDelegate::didDismiss),
    });
    return table;
  }
  // The visibility is noted before the sheet is ordered out. With the two steps swapped, a sheet
  // that was still up when the callback came would be recorded as "gone".
  void didEnd(NSWindow* sheet, NSInteger code, void* context) {
    calls.push_back("end " + std::to_string(code) + (sheet->isVisible() ? " shown" : " gone"));
    lastContext = context;
    if (orderOutOnEnd) sheet->orderOut(nullptr);
  }
  void didDismiss(NSWindow* sheet, NSInteger code, void*) {
    calls.push_back("dismiss " + std::to_string(code) + (sheet->isVisible() ? " shown" : " gone"));
  }
  std::vector<std::string> calls;
  void* lastContext = nullptr;
  // Set for sheets begun with beginSheet, which stay up until someone orders them out. Alerts
  // leave on their own after the end callback, so their tests keep it false.
  bool orderOutOnEnd = false;
};

// The alert that is on screen now, as a sheet of `parent`.
QWidget* ShownAlert(NSWindow* parent) {
  NSWindow* sheet = parent->attachedSheet();
  // Null stands both for no attached sheet and for one that is attached but hidden, so callers can
  // use it to check that an alert has left.
  return sheet != nullptr && sheet->isVisible() ? sheet->qtWidget() : nullptr;
}

}  // namespace

TEST(NSBeginAlertSheet, ReturnCodesAndDidEndBeforeTheSheetLeavesThenDidDismiss) {
  NSWindow parent(NSMakeRect(100, 100, 500, 400));
  parent.makeKeyAndOrderFront(nullptr);
  struct Case {
    const char* button;
    NSInteger code;
  };
  for (const Case& c : {Case{"alertDefault", 1}, Case{"alertAlternate", 0}, Case{"alertOther", -1}}) {
    SCOPED_TRACE(c.button);
    SheetDelegate delegate;
    // Only the address matters: the delegate must get back the same pointer that was passed in.
    int context = 0;
    // The message is a format with its arguments at the end: %@ takes the string, %d takes 100 and
    // %% gives one percent sign, so the label reads "Save your work (100%)".
    NSBeginAlertSheet("Restart needed", "Proceed", "Cancel", "Later", &parent, &delegate,
                      "sheetDidEnd:returnCode:contextInfo:", "sheetDidDismiss:returnCode:contextInfo:", &context,
                      "%@ (%d%%)", CFSTR("Save your work"), 100);
    QWidget* alert = ShownAlert(&parent);
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
    EXPECT_EQ(alert->findChild<QLabel*>("alertMessage")->text(), "Save your work (100%)");
    QTest::mouseClick(alert->findChild<QPushButton*>(c.button), Qt::LeftButton);
    const std::string code = std::to_string(c.code);
    // There is no wait after the click, so both callbacks must have run by the time it returns.
    // For alertOther the list is "end -1 shown", then "dismiss -1 gone".
    EXPECT_EQ(delegate.calls, (std::vector<std::string>{"end " + code + " shown", "dismiss " + code + " gone"}));
    EXPECT_EQ(delegate.lastContext, &context);
    EXPECT_EQ(ShownAlert(&parent), nullptr);
  }
}

// The keyboard answers an alert as the desktop's dialogs do: Return presses
// the focused button (the default one only while no button has the focus),
// Escape the alternate one whatever has the focus.
TEST(NSBeginAlertSheet, ReturnPressesTheFocusedButtonAndEscapeTheAlternateOne) {
  NSWindow parent(NSMakeRect(100, 100, 500, 400));
  parent.makeKeyAndOrderFront(nullptr);
  struct Case {
    Qt::Key key;
    const char* focus;  // null: no button has the focus
    NSInteger code;
  };
  // Return on alertAlternate must give 0 and not the default button's 1, which shows that the
  // focus decides. Key_Enter is the keypad's key and must act like Return.
  for (const Case& c : {Case{Qt::Key_Return, "alertDefault", 1}, Case{Qt::Key_Return, "alertAlternate", 0},
                        Case{Qt::Key_Enter, "alertOther", -1}, Case{Qt::Key_Return, nullptr, 1},
                        Case{Qt::Key_Escape, "alertDefault", 0}, Case{Qt::Key_Escape, "alertOther", 0}}) {
    SCOPED_TRACE(::testing::Message() << "key " << c.key << " on " << (c.focus ? c.focus : "no button"));
    SheetDelegate delegate;
    NSBeginAlertSheet("Restart needed", "Proceed", "Cancel", "Later", &parent, &delegate,
                      "sheetDidEnd:returnCode:contextInfo:", "sheetDidDismiss:returnCode:contextInfo:", nullptr,
                      "%@", CFSTR("Save your work"));
    QWidget* alert = ShownAlert(&parent);
    ASSERT_NE(alert, nullptr);
    QWidget* receiver = alert;
    if (c.focus != nullptr) {
      QPushButton* focused = alert->findChild<QPushButton*>(c.focus);
      ASSERT_NE(focused, nullptr);
      focused->setFocus();
      receiver = focused;
    } else {
      // An alert may open with the focus already on a button, so it is taken away here; otherwise
      // this case would test a focused button again.
      if (QWidget* focus = alert->focusWidget()) focus->clearFocus();
      ASSERT_EQ(alert->focusWidget(), nullptr);
    }
    QTest::keyClick(receiver, c.key);
    const std::string code = std::to_string(c.code);
    // The answer to a key may come after keyClick has returned, so the test waits up to two
    // seconds for both callbacks before comparing them.
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate.calls.size() == 2; }, 2000));
    EXPECT_EQ(delegate.calls, (std::vector<std::string>{"end " + code + " shown", "dismiss " + code + " gone"}));
  }
}

// Closing an alert (its title bar's button, Alt+F4) is its cancel: the
// alternate button's code, or the only button's; an alert with neither
// stays and keeps working.
TEST(NSBeginAlertSheet, ClosingAnswersWithTheCancelButton) {
  NSWindow parent(NSMakeRect(100, 100, 500, 400));
  parent.makeKeyAndOrderFront(nullptr);
  struct Case {
    const char* name;
    NSString alternate, other;
    const char* expected;  // null: the alert stays
  };
  for (const Case& c : {Case{"default and alternate", "Cancel", nullptr, "dismiss 0 gone"},
                        Case{"only the default", nullptr, nullptr, "dismiss 1 gone"},
                        Case{"default and other", nullptr, "Later", nullptr}}) {
    SCOPED_TRACE(c.name);
    SheetDelegate delegate;
    // The empty SEL() asks for no end callback, so an answered alert leaves a single dismiss entry
    // in the list.
    NSBeginAlertSheet("Restart needed", "Proceed", c.alternate, c.other, &parent, &delegate, SEL(),
                      "sheetDidDismiss:returnCode:contextInfo:", nullptr, nullptr);
    QWidget* alert = ShownAlert(&parent);
    ASSERT_NE(alert, nullptr);
    EXPECT_FALSE(alert->close());  // Qt's close request: the window itself stays until answered
    // Lets an answer that the close request has queued arrive before the list is checked.
    QCoreApplication::processEvents();
    if (c.expected != nullptr) {
      EXPECT_EQ(delegate.calls, (std::vector<std::string>{c.expected}));
      EXPECT_EQ(ShownAlert(&parent), nullptr);
    } else {
      EXPECT_TRUE(delegate.calls.empty());
      // The same widget must still be up, and the click below shows that it can still be answered,
      // here with the other button's -1.
      ASSERT_EQ(ShownAlert(&parent), alert);
      EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
      QTest::mouseClick(alert->findChild<QPushButton*>("alertOther"), Qt::LeftButton);
      EXPECT_EQ(delegate.calls, (std::vector<std::string>{"dismiss -1 gone"}));
    }
  }
}

// An alert is a window-modal dialog of its parent: titled with the
// application's name (its own title is the first line inside), no
// minimise or maximise button, centred on the parent, and an alert with its
// title and message to a screen reader.
TEST(NSBeginAlertSheet, IsAWindowModalDialogTitledWithTheApplicationsName) {
  NSWindow parent(NSMakeRect(100, 100, 500, 400));
  parent.setTitle("Main");
  parent.makeKeyAndOrderFront(nullptr);
  // Set before the alert is made, as the window title is compared with this name and not with the
  // parent's "Main".
  QCoreApplication::setApplicationName("Test Application");
  NSBeginAlertSheet("Restart needed", "Proceed", "Cancel", nullptr, &parent, nullptr, SEL(), SEL(), nullptr, "%@",
                    CFSTR("Save your work"));
  QWidget* alert = ShownAlert(&parent);
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->windowTitle(), "Test Application");
  EXPECT_EQ(alert->findChild<QLabel*>("alertTitle")->text(), "Restart needed");
  const Qt::WindowFlags flags = alert->windowFlags();
  // The flags hold the window type and the hints in one value, so the type is masked out and
  // compared whole. Qt::Dialog includes the bit of Qt::Window, so testing with & alone would also
  // accept a plain window.
  EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Dialog);
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
  EXPECT_EQ(alert->geometry().center(), parent.qtWidget()->geometry().center());

  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(alert);
  ASSERT_NE(accessible, nullptr);
  EXPECT_EQ(accessible->role(), QAccessible::AlertMessage);
  EXPECT_EQ(accessible->text(QAccessible::Name), "Test Application");
  EXPECT_EQ(accessible->text(QAccessible::Description), "Restart needed\nSave your work");
  QAccessibleInterface* main = QAccessible::queryAccessibleInterface(parent.qtWidget());
  ASSERT_NE(main, nullptr);
  // The parent keeps the ordinary window role; the alert role belongs to the alert alone.
  EXPECT_EQ(main->role(), QAccessible::Window);
  // Answers the alert with Cancel and waits until it has gone, so the parent is not destroyed with
  // a sheet still attached.
  QTest::keyClick(alert, Qt::Key_Escape);
  EXPECT_TRUE(QTest::qWaitFor([&] { return ShownAlert(&parent) == nullptr; }, 2000));
}

TEST(NSBeginAlertSheet, NilButtonsAndAMessageThatIsNotAFormat) {
  NSWindow parent(NSMakeRect(100, 100, 500, 400));
  parent.makeKeyAndOrderFront(nullptr);
  SheetDelegate delegate;
  // Null strings leave out the alternate and other buttons, while the default one is still made
  // and labelled "OK".
  NSBeginAlertSheet("Error 5364", NSString(), NSString(), NSString(), &parent, &delegate, SEL(),
                    "sheetDidDismiss:returnCode:contextInfo:", nullptr, "%@", CFSTR("100% sure: %s %n"));
  QWidget* alert = ShownAlert(&parent);
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->findChild<QPushButton*>("alertAlternate"), nullptr);
  EXPECT_EQ(alert->findChild<QPushButton*>("alertOther"), nullptr);
  auto* ok = alert->findChild<QPushButton*>("alertDefault");
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(ok->text(), "OK");
  // The text came in as the argument of %@, so its percent signs are plain characters. Formatting
  // it a second time would make %s and %n look for arguments that were not passed.
  EXPECT_EQ(alert->findChild<QLabel*>("alertMessage")->text(), "100% sure: %s %n");
  QTest::mouseClick(ok, Qt::LeftButton);
  EXPECT_EQ(delegate.calls, (std::vector<std::string>{"dismiss 1 gone"}));
}

TEST(NSApplication, ASheetStaysUntilOrderedOutByItsDidEndMethod) {
  NSWindow parent(NSMakeRect(100, 100, 500, 400));
  parent.makeKeyAndOrderFront(nullptr);
  NSWindow sheet(NSMakeRect(0, 0, 300, 120));
  SheetDelegate delegate;
  NSApp->beginSheet(&sheet, &parent, &delegate, "sheetDidEnd:returnCode:contextInfo:", nullptr);
  EXPECT_TRUE(sheet.isVisible());
  EXPECT_EQ(parent.attachedSheet(), &sheet);
  EXPECT_EQ(sheet.qtWidget()->windowModality(), Qt::WindowModal);
  // Beginning the sheet also makes its widget a child of the parent's, and so ties the two windows
  // together in Qt.
  EXPECT_EQ(sheet.qtWidget()->parentWidget(), parent.qtWidget());
  delegate.orderOutOnEnd = true;
  NSApp->endSheet(&sheet);
  // Without a code of its own, endSheet reports -1000. The sheet is still visible in the callback,
  // and it is the delegate's orderOut that takes it away.
  EXPECT_EQ(delegate.calls, (std::vector<std::string>{"end -1000 shown"}));
  EXPECT_FALSE(sheet.isVisible());
  EXPECT_EQ(parent.attachedSheet(), nullptr);
  NSApp->endSheet(&sheet);  // a second end is no callback
  EXPECT_EQ(delegate.calls.size(), 1u);
}

// A window shown as a sheet is a dialog to a screen reader while it is one;
// closing it presses its cancel button (the one with Escape as its key),
// and a sheet without one stays.
TEST(NSApplication, ClosingASheetPressesItsCancelButton) {
  NSWindow parent(NSMakeRect(100, 100, 500, 400));
  parent.makeKeyAndOrderFront(nullptr);
  NSWindow sheet(NSMakeRect(0, 0, 300, 120));
  auto done = std::make_shared<NSButton>(NSMakeRect(10, 10, 80, 30));
  auto other = std::make_shared<NSButton>(NSMakeRect(100, 10, 80, 30));
  sheet.contentView()->addSubview(done.get());
  sheet.contentView()->addSubview(other.get());
  SheetDelegate delegate;
  delegate.orderOutOnEnd = true;
  done->setTarget(&delegate);
  done->setAction("done:");
  int clicks = 0;
  // Counts the presses and ends the sheet with 7, a code that nothing else in this test passes, so
  // "end 7" can only come from this button.
  QObject::connect(static_cast<QPushButton*>(done->qtWidget()), &QPushButton::clicked, [&] {
    ++clicks;
    NSApp->endSheet(&sheet, 7);
  });

  NSApp->beginSheet(&sheet, &parent, &delegate, "sheetDidEnd:returnCode:contextInfo:", nullptr);
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(sheet.qtWidget());
  ASSERT_NE(accessible, nullptr);
  EXPECT_EQ(accessible->role(), QAccessible::Dialog);
  sheet.qtWidget()->close();
  QCoreApplication::processEvents();
  EXPECT_TRUE(sheet.isVisible()) << "two buttons, none of them the cancel one";
  EXPECT_EQ(clicks, 0);

  // The key is given while the sheet is already up, and the next close request must find the
  // button by it.
  done->qtWidget()->setProperty("keyEquivalent", "Escape");
  // The first close went through the Qt widget and this one goes through the NSWindow, so both
  // ways in are covered.
  sheet.performClose(nullptr);
  QCoreApplication::processEvents();
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(delegate.calls, (std::vector<std::string>{"end 7 shown"}));
  EXPECT_FALSE(sheet.isVisible());
  // The accessible object fetched while the sheet was up now reports a window, so its role follows
  // the present state.
  EXPECT_EQ(accessible->role(), QAccessible::Window);
}
