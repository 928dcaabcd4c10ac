// Window frames in the platform's screen coordinates, views in windows, and
// the nested tracking loop.
#include "TestClasses.h"

#include <QtCore/QTimer>
#include <QtGui/QScreen>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>

#include <gtest/gtest.h>

TEST(NSWindow, FramesHaveTheirOriginAtTheBottomLeftOfTheScreen) {
  NSWindow window(NSMakeRect(40, 100, 300, 200));
  window.makeKeyAndOrderFront(nullptr);
  EXPECT_EQ(window.frame(), NSMakeRect(40, 100, 300, 200));
  const QRect screen = window.qtWidget()->screen()->geometry();
  const QRect g = window.qtWidget()->geometry();
  EXPECT_EQ(g.x(), screen.x() + 40);
  EXPECT_EQ(g.y() + g.height(), screen.y() + screen.height() - 100);

  // Folding by h keeps the top edge; unfolding restores the frame exactly.
  const CGFloat h = 73;
  const NSRect before = window.frame();
  NSRect folded = before;
  folded.origin.y += h;
  folded.size.height -= h;
  window.setFrame(folded, true, true);
  EXPECT_EQ(window.frame(), folded);
  EXPECT_EQ(window.qtWidget()->geometry().y(), g.y());
  NSRect unfolded = window.frame();
  unfolded.origin.y -= h;
  unfolded.size.height += h;
  window.setFrame(unfolded, true, true);
  EXPECT_EQ(window.frame(), before);
  window.setShowsResizeIndicator(false);
  EXPECT_FALSE(window.showsResizeIndicator());
  window.orderOut(nullptr);
  EXPECT_FALSE(window.isVisible());
}

TEST(NSView, RemovedViewSurvivesWhileHeldAndComesBackWithItsFrame) {
  NSWindow window(NSMakeRect(0, 0, 400, 300));
  auto log = std::make_shared<NSScrollView>(NSMakeRect(10, 150, 380, 120));
  window.contentView()->addSubview(log.get());
  EXPECT_EQ(log->superview(), window.contentView());
  EXPECT_EQ(log->window(), &window);
  std::weak_ptr<NSView> weak = log;
  std::shared_ptr<NSScrollView> held = log;  // the controller's extra reference
  log.reset();
  const NSRect frame = held->frame();
  held->removeFromSuperview();
  EXPECT_FALSE(weak.expired());
  EXPECT_EQ(held->superview(), nullptr);
  EXPECT_TRUE(window.contentView()->subviews().empty());
  window.contentView()->addSubview(held.get());
  EXPECT_EQ(held->frame(), frame);
  EXPECT_EQ(window.contentView()->subviews().back().get(), held.get());
  held->setNeedsDisplay(true);
}

TEST(NSWindow, TrackingLoopTakesQueuedEventsOfTheMask) {
  NSWindow window(NSMakeRect(0, 0, 200, 100));
  auto field = std::make_shared<NSTextField>(NSMakeRect(10, 10, 100, 20));
  window.contentView()->addSubview(field.get());
  window.makeKeyAndOrderFront(nullptr);
  QWidget* widget = field->qtWidget();
  // Queued before the loop runs, as a user's drag would be.
  QCoreApplication::postEvent(widget, new QMouseEvent(QEvent::MouseMove, QPointF(150, 15), widget->mapToGlobal(QPointF(150, 15)),
                                                      Qt::NoButton, Qt::LeftButton, Qt::NoModifier));
  QCoreApplication::postEvent(widget, new QMouseEvent(QEvent::MouseButtonRelease, QPointF(5, 5), widget->mapToGlobal(QPointF(5, 5)),
                                                      Qt::LeftButton, Qt::NoButton, Qt::ControlModifier));
  auto drag = window.nextEventMatchingMask(NSLeftMouseUpMask | NSLeftMouseDraggedMask);
  ASSERT_NE(drag, nullptr);
  EXPECT_EQ(drag->type(), NSLeftMouseDragged);
  // Window coordinates: from the bottom left of the window.
  EXPECT_EQ(drag->locationInWindow(), NSMakePoint(160, 100 - 25));
  const NSPoint inField = field->convertPoint(drag->locationInWindow(), nullptr);
  EXPECT_EQ(inField, NSMakePoint(150, 15));
  EXPECT_FALSE(NSPointInRect(inField, field->bounds()));
  auto up = window.nextEventMatchingMask(NSLeftMouseUpMask | NSLeftMouseDraggedMask);
  ASSERT_NE(up, nullptr);
  EXPECT_EQ(up->type(), NSLeftMouseUp);
  EXPECT_TRUE(up->modifierFlags() & NSCommandKeyMask);
  EXPECT_TRUE(NSPointInRect(field->convertPoint(up->locationInWindow(), nullptr), field->bounds()));
}

namespace {

// Follows a click as a web link does: the tracking loop from mouseDown until
// the button comes up, recording what it was given.
class TrackingField : public NSTextField {
 public:
  using NSTextField::NSTextField;
  void mouseDown(NSEvent*) override {
    NSWindow* owner = window();
    while (owner != nullptr) {
      std::shared_ptr<NSEvent> next = owner->nextEventMatchingMask(NSLeftMouseUpMask | NSLeftMouseDraggedMask);
      if (!next) break;
      seen.push_back({next->type(), next->locationInWindow()});
      if (next->type() == NSLeftMouseUp) break;
    }
    ++clicks;
  }
  std::vector<std::pair<NSEventType, NSPoint>> seen;
  int clicks = 0;
};

QMouseEvent* MouseEvent(QWidget* widget, QEvent::Type type, QPointF at, Qt::MouseButton button,
                        Qt::MouseButtons buttons) {
  return new QMouseEvent(type, at, widget->mapToGlobal(at), button, buttons, Qt::NoModifier);
}

}  // namespace

// A whole click queued at once, as a window system hands over a quick click:
// the drags and the release posted behind the press reach the loop that the
// press starts, in order, whether the press itself was posted or sent.
TEST(NSWindow, TrackingLoopGetsTheEventsQueuedBehindThePress) {
  for (const bool pressPosted : {true, false}) {
    SCOPED_TRACE(pressPosted ? "press posted" : "press sent");
    NSWindow window(NSMakeRect(0, 0, 200, 100));
    auto field = std::make_shared<TrackingField>(NSMakeRect(10, 10, 100, 20));
    window.contentView()->addSubview(field.get());
    window.makeKeyAndOrderFront(nullptr);
    QWidget* widget = field->qtWidget();
    if (pressPosted) {
      QCoreApplication::postEvent(widget, MouseEvent(widget, QEvent::MouseButtonPress, QPointF(5, 5), Qt::LeftButton,
                                                     Qt::LeftButton));
    }
    QCoreApplication::postEvent(widget, MouseEvent(widget, QEvent::MouseMove, QPointF(150, 15), Qt::NoButton,
                                                   Qt::LeftButton));
    QCoreApplication::postEvent(widget, MouseEvent(widget, QEvent::MouseMove, QPointF(20, 8), Qt::NoButton,
                                                   Qt::LeftButton));
    QCoreApplication::postEvent(widget, MouseEvent(widget, QEvent::MouseButtonRelease, QPointF(30, 5),
                                                   Qt::LeftButton, Qt::NoButton));
    // Should the loop miss the queued release, hiding the window ends it and the test fails.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&window] { window.orderOut(nullptr); });
    guard.start(5000);
    if (pressPosted) {
      EXPECT_TRUE(QTest::qWaitFor([&] { return field->clicks == 1; }, 5000));
    } else {
      QTest::mousePress(widget, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    }
    const std::vector<std::pair<NSEventType, NSPoint>> expected = {
        {NSLeftMouseDragged, NSMakePoint(160, 100 - 25)},
        {NSLeftMouseDragged, NSMakePoint(30, 100 - 18)},
        {NSLeftMouseUp, NSMakePoint(40, 100 - 15)},
    };
    EXPECT_EQ(field->seen, expected);
    EXPECT_EQ(field->clicks, 1);
  }
}

// Ctrl+Q, the desktop's Quit, ends the application's loop from any window,
// a sheet included; other Ctrl keys do not.
TEST(NSApplication, CtrlQQuitsFromAnyWindow) {
  NSWindow parent(NSMakeRect(0, 0, 300, 200));
  NSWindow sheet(NSMakeRect(0, 0, 200, 100));
  parent.makeKeyAndOrderFront(nullptr);
  NSApp->beginSheet(&sheet, &parent, nullptr, SEL(), nullptr);
  for (NSWindow* window : {&parent, &sheet}) {
    SCOPED_TRACE(window == &parent ? "window" : "sheet");
    bool stillRunningAfterOtherKeys = false;
    QTimer::singleShot(0, [&] {
      QTest::keyClick(window->qtWidget(), Qt::Key_W, Qt::ControlModifier);
      QTest::keyClick(window->qtWidget(), Qt::Key_S, Qt::ControlModifier);
      stillRunningAfterOtherKeys = NSApp->isRunning();
      QTest::keyClick(window->qtWidget(), Qt::Key_Q, Qt::ControlModifier);
    });
    // A deadline, so that a missing Quit fails instead of hanging.
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, [] { NSApp->stop(nullptr); });
    deadline.start(10000);
    NSApp->run();
    EXPECT_TRUE(stillRunningAfterOtherKeys);
    EXPECT_TRUE(deadline.isActive()) << "Ctrl+Q did not end the loop";
  }
  NSApp->endSheet(&sheet);
  sheet.orderOut(nullptr);
}
