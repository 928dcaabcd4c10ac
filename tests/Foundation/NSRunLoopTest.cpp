// The run loop's modes: a timer fires only in its modes, and one that fell
// due in another mode fires once when the loop is back in one of its own.
#include <Foundation/Foundation.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QEventLoop>

#include <gtest/gtest.h>

namespace {

class Ticks : public NSObject {
 public:
  const NSMembers& members() const override {
    static const NSMembers table(NSObject::members(), {NSMethod("tick:", &Ticks::tick)});
    return table;
  }
  void tick(NSTimer*) {
    ++count;
    mode = NSRunLoop::currentRunLoop()->currentMode().UTF8String();
  }
  int count = 0;
  std::string mode;
};

// Runs the event loop until `done` holds; false after 5 s.
template <class Done>
bool RunUntil(Done done) {
  QDeadlineTimer deadline(5000);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
  }
  return true;
}

std::string CurrentMode() { return NSRunLoop::currentRunLoop()->currentMode().UTF8String(); }

}  // namespace

TEST(NSRunLoop, DefaultModeTimersWaitWhileTrackingAndThenFireOnce) {
  auto inDefault = std::make_shared<Ticks>();
  auto inCommon = std::make_shared<Ticks>();
  auto defaultTimer = NSTimer::scheduledTimerWithTimeInterval(0.05, inDefault.get(), "tick:", nullptr, true);
  auto commonTimer = NSTimer::scheduledTimerWithTimeInterval(0.01, inCommon.get(), "tick:", nullptr, true);
  NSRunLoop::currentRunLoop()->addTimer(commonTimer, NSRunLoopCommonModes);
  EXPECT_EQ(CurrentMode(), "kCFRunLoopDefaultMode");

  {
    NSRunLoop::ModeScope tracking(NSEventTrackingRunLoopMode);
    EXPECT_EQ(CurrentMode(), "NSEventTrackingRunLoopMode");
    // Long enough for several of the default timer's periods to pass.
    ASSERT_TRUE(RunUntil([&] { return inCommon->count >= 20; }));
    EXPECT_EQ(inCommon->mode, "NSEventTrackingRunLoopMode");
    EXPECT_EQ(inDefault->count, 0) << "a default-mode timer fired while tracking";
  }
  EXPECT_EQ(CurrentMode(), "kCFRunLoopDefaultMode");
  ASSERT_TRUE(RunUntil([&] { return inDefault->count >= 1; }));
  EXPECT_EQ(inDefault->mode, "kCFRunLoopDefaultMode");
  // Once for all the periods missed, not once per period.
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_EQ(inDefault->count, 1);
  // And then on its schedule again.
  ASSERT_TRUE(RunUntil([&] { return inDefault->count >= 3; }));
  defaultTimer->invalidate();
  commonTimer->invalidate();
}

TEST(NSRunLoop, ScopesNestAndATimerOfOneModeWaitsInTheOthers) {
  auto ticks = std::make_shared<Ticks>();
  auto timer = NSTimer::scheduledTimerWithTimeInterval(0.01, ticks.get(), "tick:", nullptr, false);
  {
    NSRunLoop::ModeScope outer(NSEventTrackingRunLoopMode);
    {
      NSRunLoop::ModeScope inner(NSDefaultRunLoopMode);
      EXPECT_EQ(CurrentMode(), "kCFRunLoopDefaultMode");
    }
    EXPECT_EQ(CurrentMode(), "NSEventTrackingRunLoopMode");
    auto tracking = std::make_shared<Ticks>();
    auto trackingTimer = NSTimer::scheduledTimerWithTimeInterval(0.01, tracking.get(), "tick:", nullptr, false);
    NSRunLoop::currentRunLoop()->addTimer(trackingTimer, NSEventTrackingRunLoopMode);
    ASSERT_TRUE(RunUntil([&] { return tracking->count == 1; }));
    EXPECT_EQ(ticks->count, 0);
  }
  ASSERT_TRUE(RunUntil([&] { return ticks->count == 1; }));
  EXPECT_FALSE(timer->isValid()) << "a one-shot timer that waited still fires only once";
}
