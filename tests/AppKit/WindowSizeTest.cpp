// Windows whose content has a layout: they stretch, open no larger than the
// screen's available area and no smaller than their content needs, and a
// view taken out of the layout goes back to its place.
#include "TestClasses.h"

#include <QtGui/QScreen>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include <gtest/gtest.h>

namespace {

QVBoxLayout* LayOut(NSWindow& window) {
  auto* layout = new QVBoxLayout(window.contentView()->qtWidget());
  layout->setContentsMargins(10, 10, 10, 10);
  return layout;
}

}  // namespace

TEST(NSWindowSize, OpensInsideTheAvailableAreaAndNotBelowItsMinimum) {
  NSWindow window(NSMakeRect(0, 0, 200, 100));
  QVBoxLayout* layout = LayOut(window);
  auto* big = new QWidget;
  big->setMinimumSize(300, 250);
  layout->addWidget(big);
  const QRect area = window.qtWidget()->screen()->availableGeometry();
  window.setFrame(NSMakeRect(-50, -80, area.width() + 400, area.height() + 300), false);
  window.makeKeyAndOrderFront(nullptr);
  EXPECT_TRUE(area.contains(window.qtWidget()->geometry())) << "opened beyond the screen";

  NSWindow small(NSMakeRect(0, 0, 100, 60));
  auto* content = new QWidget;
  content->setMinimumSize(300, 250);
  LayOut(small)->addWidget(content);
  small.setFrame(NSMakeRect(0, 0, 100, 60), false);
  small.makeKeyAndOrderFront(nullptr);
  EXPECT_GE(small.qtWidget()->width(), 320);
  EXPECT_GE(small.qtWidget()->height(), 270);
}

// Text that wraps and grew after the frame was set (a message set just
// before a sheet is shown) is not cut: the window opens tall enough.
TEST(NSWindowSize, OpensTallEnoughForWrappedTextSetAfterItsFrame) {
  NSWindow window(NSMakeRect(0, 0, 240, 60));
  auto* label = new QLabel("Short.");
  label->setWordWrap(true);
  LayOut(window)->addWidget(label);
  window.setFrame(NSMakeRect(0, 0, 240, 60), false);
  label->setText("Restart the computer to finish. More Information shows what was removed, line by line, "
                 "so that this text needs several lines at this width.");
  window.makeKeyAndOrderFront(nullptr);
  EXPECT_EQ(window.qtWidget()->width(), 240);
  EXPECT_GE(label->height(), label->heightForWidth(label->width()));
}

TEST(NSWindowSize, ALayoutStretchesAndARemovedViewGoesBackToItsPlace) {
  NSWindow window(NSMakeRect(0, 0, 300, 300));
  QVBoxLayout* layout = LayOut(window);
  auto title = std::make_shared<NSTextField>();
  auto log = std::make_shared<NSScrollView>();
  window.contentView()->addSubview(title.get());
  window.contentView()->addSubview(log.get());
  layout->addWidget(title->qtWidget());
  layout->addWidget(log->qtWidget(), 1);
  window.makeKeyAndOrderFront(nullptr);

  log->removeFromSuperview();
  EXPECT_EQ(layout->indexOf(log->qtWidget()), -1);
  window.contentView()->addSubview(log.get());
  EXPECT_EQ(layout->indexOf(log->qtWidget()), 1);
  EXPECT_EQ(layout->stretch(1), 1);

  window.setFrame(NSMakeRect(0, 0, 500, 400), true);
  layout->activate();
  EXPECT_EQ(NSWidth(log->frame()), 500 - 20);
  EXPECT_EQ(NSMaxY(log->frame()), 400 - 10);
}
