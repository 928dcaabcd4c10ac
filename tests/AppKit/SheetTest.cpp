// Alert sheets and sheets: return codes and the order of the callbacks.
#include "TestClasses.h"

#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

namespace {

class SheetDelegate : public NSObject {
 public:
  const NSMembers& members() const override {
    static const NSMembers table(NSObject::members(), {
        NSMethod("sheetDidEnd:returnCode:contextInfo:", &SheetDelegate::didEnd),
        NSMethod("sheetDidDismiss:returnCode:contextInfo:", &SheetDelegate::didDismiss),
    });
    return table;
  }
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
  bool orderOutOnEnd = false;
};

// The alert that is on screen now, as a sheet of `parent`.
QWidget* ShownAlert(NSWindow* parent) {
  NSWindow* sheet = parent->attachedSheet();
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
    int context = 0;
    NSBeginAlertSheet("Restart needed", "Proceed", "Cancel", "Later", &parent, &delegate,
                      "sheetDidEnd:returnCode:contextInfo:", "sheetDidDismiss:returnCode:contextInfo:", &context,
                      "%@ (%d%%)", CFSTR("Save your work"), 100);
    QWidget* alert = ShownAlert(&parent);
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
    EXPECT_EQ(alert->findChild<QLabel*>("alertMessage")->text(), "Save your work (100%)");
    QTest::mouseClick(alert->findChild<QPushButton*>(c.button), Qt::LeftButton);
    const std::string code = std::to_string(c.code);
    EXPECT_EQ(delegate.calls, (std::vector<std::string>{"end " + code + " shown", "dismiss " + code + " gone"}));
    EXPECT_EQ(delegate.lastContext, &context);
    EXPECT_EQ(ShownAlert(&parent), nullptr);
  }
}

// The keyboard answers an alert as the platform does: Return gives the
// default button whatever has the focus, Escape the alternate one.
TEST(NSBeginAlertSheet, ReturnAndEscapeAnswerWithTheDefaultAndAlternateButtons) {
  NSWindow parent(NSMakeRect(100, 100, 500, 400));
  parent.makeKeyAndOrderFront(nullptr);
  struct Case {
    Qt::Key key;
    const char* focus;
    NSInteger code;
  };
  for (const Case& c : {Case{Qt::Key_Return, "alertDefault", 1}, Case{Qt::Key_Return, "alertAlternate", 1},
                        Case{Qt::Key_Enter, "alertOther", 1}, Case{Qt::Key_Escape, "alertDefault", 0}}) {
    SCOPED_TRACE(::testing::Message() << "key " << c.key << " on " << c.focus);
    SheetDelegate delegate;
    NSBeginAlertSheet("Restart needed", "Proceed", "Cancel", "Later", &parent, &delegate,
                      "sheetDidEnd:returnCode:contextInfo:", "sheetDidDismiss:returnCode:contextInfo:", nullptr,
                      "%@", CFSTR("Save your work"));
    QWidget* alert = ShownAlert(&parent);
    ASSERT_NE(alert, nullptr);
    QPushButton* focused = alert->findChild<QPushButton*>(c.focus);
    ASSERT_NE(focused, nullptr);
    focused->setFocus();
    QTest::keyClick(focused, c.key);
    const std::string code = std::to_string(c.code);
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate.calls.size() == 2; }, 2000));
    EXPECT_EQ(delegate.calls, (std::vector<std::string>{"end " + code + " shown", "dismiss " + code + " gone"}));
  }
}

TEST(NSBeginAlertSheet, NilButtonsAndAMessageThatIsNotAFormat) {
  NSWindow parent(NSMakeRect(100, 100, 500, 400));
  parent.makeKeyAndOrderFront(nullptr);
  SheetDelegate delegate;
  NSBeginAlertSheet("Error 5364", NSString(), NSString(), NSString(), &parent, &delegate, SEL(),
                    "sheetDidDismiss:returnCode:contextInfo:", nullptr, "%@", CFSTR("100% sure: %s %n"));
  QWidget* alert = ShownAlert(&parent);
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->findChild<QPushButton*>("alertAlternate"), nullptr);
  EXPECT_EQ(alert->findChild<QPushButton*>("alertOther"), nullptr);
  auto* ok = alert->findChild<QPushButton*>("alertDefault");
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(ok->text(), "OK");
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
  EXPECT_EQ(sheet.qtWidget()->parentWidget(), parent.qtWidget());
  delegate.orderOutOnEnd = true;
  NSApp->endSheet(&sheet);
  EXPECT_EQ(delegate.calls, (std::vector<std::string>{"end -1000 shown"}));
  EXPECT_FALSE(sheet.isVisible());
  EXPECT_EQ(parent.attachedSheet(), nullptr);
  NSApp->endSheet(&sheet);  // a second end is no callback
  EXPECT_EQ(delegate.calls.size(), 1u);
}
