// While a control tracks the mouse the run loop is in the tracking mode:
// the default mode's timers (the pane's level and status ticks) wait until
// the button is let go, whether the control's own widget drags (a slider)
// or a tracking loop runs (nextEventMatchingMask).
#include "TestClasses.h"

#include <QtTest/QTest>
#include <QtWidgets/QSlider>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOptionSlider>

#include <gtest/gtest.h>

namespace {

class Ticks : public NSObject {
 public:
  const NSMembers& members() const override {
    static const NSMembers table(NSObject::members(), {NSMethod("tick:", &Ticks::tick)});
    return table;
  }
  void tick(NSTimer*) { ++count; }
  int count = 0;
};

std::string CurrentMode() { return NSRunLoop::currentRunLoop()->currentMode().UTF8String(); }

// Lets the event loop run for a number of the common-mode timer's firings,
// so that a default-mode timer of a longer period has fallen due meanwhile.
void RunForFirings(const Ticks& clock, int firings) {
  const int until = clock.count + firings;
  ASSERT_TRUE(QTest::qWaitFor([&] { return clock.count >= until; }, 5000));
}

QPoint HandleCentre(QSlider* slider) {
  QStyleOptionSlider option;
  option.initFrom(slider);
  option.orientation = slider->orientation();
  option.minimum = slider->minimum();
  option.maximum = slider->maximum();
  option.sliderPosition = slider->sliderPosition();
  option.sliderValue = slider->value();
  return slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider).center();
}

// Follows a click with a tracking loop, as a web link does.
class TrackingField : public NSTextField {
 public:
  using NSTextField::NSTextField;
  void mouseDown(NSEvent*) override {
    while (std::shared_ptr<NSEvent> next = window()->nextEventMatchingMask(NSLeftMouseUpMask)) {
      if (next->type() == NSLeftMouseUp) break;
    }
  }
};

// A common-mode timer's target that notes the mode at each firing and lets
// the mouse go after a number of them.
class Releaser : public NSObject {
 public:
  const NSMembers& members() const override {
    static const NSMembers table(NSObject::members(), {NSMethod("tick:", &Releaser::tick)});
    return table;
  }
  void tick(NSTimer*) {
    modes.push_back(CurrentMode());
    if (modes.size() == 10) QTest::mouseRelease(widget, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
  }
  QWidget* widget = nullptr;
  std::vector<std::string> modes;
};

}  // namespace

class TrackingMode : public ::testing::Test {
 protected:
  void SetUp() override {
    fLevelTick = NSTimer::scheduledTimerWithTimeInterval(0.03, &fTicks, "tick:", nullptr, true);
    fClockTimer = NSTimer::scheduledTimerWithTimeInterval(0.01, &fClock, "tick:", nullptr, true);
    NSRunLoop::currentRunLoop()->addTimer(fClockTimer, NSRunLoopCommonModes);
  }
  void TearDown() override {
    fLevelTick->invalidate();
    fClockTimer->invalidate();
  }
  Ticks fTicks, fClock;
  std::shared_ptr<NSTimer> fLevelTick, fClockTimer;
};

TEST_F(TrackingMode, DefaultTimersWaitWhileASliderIsDraggedAndFireAfterTheRelease) {
  NSWindow window(NSMakeRect(0, 0, 300, 80));
  auto slider = std::make_shared<NSSlider>(NSMakeRect(10, 10, 280, 30));
  window.contentView()->addSubview(slider.get());
  window.makeKeyAndOrderFront(nullptr);
  auto* widget = static_cast<QSlider*>(slider->qtWidget());
  const QPoint handle = HandleCentre(widget);

  QTest::mousePress(widget, Qt::LeftButton, Qt::NoModifier, handle);
  ASSERT_TRUE(widget->isSliderDown());
  EXPECT_EQ(CurrentMode(), "NSEventTrackingRunLoopMode");
  const int before = fTicks.count;
  RunForFirings(fClock, 10);
  QTest::mouseMove(widget, handle + QPoint(40, 0));
  RunForFirings(fClock, 5);
  EXPECT_EQ(fTicks.count, before) << "the level tick fired during the drag";

  QTest::mouseRelease(widget, Qt::LeftButton, Qt::NoModifier, handle + QPoint(40, 0));
  EXPECT_EQ(CurrentMode(), "kCFRunLoopDefaultMode");
  EXPECT_TRUE(QTest::qWaitFor([&] { return fTicks.count == before + 1; }, 5000));
}

TEST_F(TrackingMode, ATrackingLoopRunsInTheTrackingModeAndEndsIt) {
  NSWindow window(NSMakeRect(0, 0, 200, 60));
  auto field = std::make_shared<TrackingField>(NSMakeRect(10, 10, 100, 20));
  window.contentView()->addSubview(field.get());
  window.makeKeyAndOrderFront(nullptr);
  Releaser releaser;
  releaser.widget = field->qtWidget();
  auto releaseTimer = NSTimer::scheduledTimerWithTimeInterval(0.01, &releaser, "tick:", nullptr, true);
  NSRunLoop::currentRunLoop()->addTimer(releaseTimer, NSRunLoopCommonModes);
  const int before = fTicks.count;

  // Returns once the loop has taken the release, ten firings later.
  QTest::mousePress(field->qtWidget(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
  releaseTimer->invalidate();
  ASSERT_EQ(releaser.modes.size(), 10u);
  EXPECT_EQ(releaser.modes.front(), "NSEventTrackingRunLoopMode");
  EXPECT_EQ(releaser.modes.back(), "NSEventTrackingRunLoopMode");
  EXPECT_EQ(fTicks.count, before) << "the level tick fired inside the tracking loop";
  EXPECT_EQ(CurrentMode(), "kCFRunLoopDefaultMode");
  EXPECT_TRUE(QTest::qWaitFor([&] { return fTicks.count == before + 1; }, 5000));
}
