// Timers on Qt's event loop. Each test waits on the timers' own firings, with
// a generous guard timer only to end a broken run.
#include <Foundation/Foundation.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QEventLoop>
#include <QtCore/QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

class Counter : public NSObject {
 public:
  const NSMembers& members() const override {
    static const NSMembers table(NSObject::members(), {
        NSMethod("tick:", &Counter::tick),
        NSMethod("tock", &Counter::tock),
    });
    return table;
  }
  void tick(NSTimer* timer) {
    firings.push_back(Clock::now());
    lastTimer = timer;
    if (busy.count() > 0) std::this_thread::sleep_for(busy);  // a slow action
    if (invalidateAt != 0 && firings.size() == invalidateAt) timer->invalidate();
    if (loop != nullptr && firings.size() >= quitAt) loop->quit();
  }
  void tock() { ++tocks; }

  std::vector<Clock::time_point> firings;
  NSTimer* lastTimer = nullptr;
  std::chrono::milliseconds busy{0};
  size_t invalidateAt = 0;
  size_t quitAt = 0;
  int tocks = 0;
  QEventLoop* loop = nullptr;
};

// Runs the loop until it is quit, failing after `guard`.
void RunUntilQuit(QEventLoop& loop, std::chrono::milliseconds guard) {
  bool timedOut = false;
  QTimer::singleShot(guard, &loop, [&] {
    timedOut = true;
    loop.quit();
  });
  loop.exec();
  ASSERT_FALSE(timedOut);
}

}  // namespace

TEST(NSTimer, RepeatingTimerKeepsItsPeriodDespiteASlowAction) {
  QEventLoop loop;
  Counter counter;
  counter.busy = std::chrono::milliseconds(12);
  counter.quitAt = 10;
  counter.loop = &loop;
  const auto start = Clock::now();
  auto timer = NSTimer::scheduledTimerWithTimeInterval(0.03, &counter, "tick:", nullptr, true);
  RunUntilQuit(loop, std::chrono::seconds(10));
  timer->invalidate();
  ASSERT_EQ(counter.firings.size(), 10u);
  EXPECT_EQ(counter.lastTimer, timer.get());
  for (size_t n = 0; n < counter.firings.size(); ++n) {
    // Never before its slot: start + (n + 1) * 30 ms.
    EXPECT_GE(counter.firings[n] - start, std::chrono::milliseconds(30 * (n + 1)));
  }
  // A timer that re-armed after each 12 ms action would be 9 * 12 ms late by
  // the tenth firing; this one is at most a little late.
  EXPECT_LT(counter.firings.back() - start, std::chrono::milliseconds(300 + 60));
}

TEST(NSTimer, InvalidateInsideTheActionStopsTheNextFiring) {
  QEventLoop loop;
  Counter counter;
  counter.invalidateAt = 1;
  auto timer = NSTimer::scheduledTimerWithTimeInterval(0.005, &counter, "tick:", nullptr, true);
  // A second timer marks a point well past several periods of the first.
  Counter witness;
  witness.quitAt = 1;
  witness.loop = &loop;
  auto after = NSTimer::scheduledTimerWithTimeInterval(0.06, &witness, "tick:", nullptr, false);
  RunUntilQuit(loop, std::chrono::seconds(10));
  EXPECT_EQ(counter.firings.size(), 1u);
  EXPECT_FALSE(timer->isValid());
  EXPECT_FALSE(after->isValid());  // a one-shot timer is done after firing
}

TEST(NSTimer, ATimerWhoseTargetIsGoneStopsInsteadOfFiring) {
  QEventLoop loop;
  auto target = std::make_shared<Counter>();
  auto timer = NSTimer::scheduledTimerWithTimeInterval(0.005, target.get(), "tock", nullptr, true);
  std::weak_ptr<NSTimer> weakTimer = timer;
  timer.reset();  // only the run loop holds it now
  target.reset();
  Counter witness;
  witness.quitAt = 1;
  witness.loop = &loop;
  auto after = NSTimer::scheduledTimerWithTimeInterval(0.04, &witness, "tick:", nullptr, false);
  RunUntilQuit(loop, std::chrono::seconds(10));
  EXPECT_TRUE(weakTimer.expired());  // invalidated and released by the run loop
}

TEST(NSTimer, UserInfoAndFireOutOfTurn) {
  Counter counter;
  auto info = std::make_shared<NSObject>();
  auto timer = NSTimer::scheduledTimerWithTimeInterval(100.0, &counter, "tock", info, true);
  EXPECT_EQ(timer->userInfo(), info);
  EXPECT_DOUBLE_EQ(timer->timeInterval(), 100.0);
  timer->fire();
  EXPECT_EQ(counter.tocks, 1);
  EXPECT_TRUE(timer->isValid());
  timer->invalidate();
  timer->fire();
  EXPECT_EQ(counter.tocks, 1);
}
