// NSTimer on Qt timers: the main run loop is Qt's event loop.
//
// Each firing is scheduled as a single-shot precise Qt timer aimed at the
// next multiple of the interval from the start, so lateness never
// accumulates; a timer that fires a little early waits for its deadline.
#include <Foundation/NSRunLoop.h>
#include <Foundation/NSTimer.h>

#include <QtCore/QTimer>

#include <algorithm>
#include <unordered_map>

class NSTimerScheduler {
 public:
  explicit NSTimerScheduler(NSTimer* timer) {
    fQtTimer.setSingleShot(true);
    fQtTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&fQtTimer, &QTimer::timeout, [timer] { timer->fireFromRunLoop(); });
  }
  QTimer fQtTimer;
};

namespace {

using Clock = std::chrono::steady_clock;

// The run loop's references to its scheduled timers, per thread.
std::unordered_map<NSTimer*, std::shared_ptr<NSTimer>>& ScheduledTimers() {
  thread_local std::unordered_map<NSTimer*, std::shared_ptr<NSTimer>> timers;
  return timers;
}

Clock::duration IntervalOf(NSTimeInterval seconds) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

std::shared_ptr<NSTimer> NSTimer::scheduledTimerWithTimeInterval(NSTimeInterval seconds,
                                                                 NSObject* target, SEL selector,
                                                                 std::shared_ptr<NSObject> userInfo,
                                                                 bool repeats) {
  auto timer = std::make_shared<NSTimer>(seconds, target, std::move(selector), std::move(userInfo),
                                         repeats);
  ScheduledTimers()[timer.get()] = timer;
  timer->addMode(NSRunLoop::ModeName(NSDefaultRunLoopMode));
  timer->fStart = Clock::now();
  timer->armNext();
  return timer;
}

NSTimer::NSTimer(NSTimeInterval seconds, NSObject* target, SEL selector,
                 std::shared_ptr<NSObject> userInfo, bool repeats)
    : fInterval(std::max(seconds, 0.0001)),
      fTarget(target),
      fSelector(std::move(selector)),
      fUserInfo(std::move(userInfo)),
      fRepeats(repeats),
      fScheduler(std::make_unique<NSTimerScheduler>(this)) {
  if (target != nullptr) fTargetRef = target->weak_from_this();
  fTargetIsShared = !fTargetRef.expired();
}

NSTimer::~NSTimer() = default;

void NSTimer::invalidate() {
  if (!fValid) return;
  fValid = false;
  fScheduler->fQtTimer.stop();
  // May drop the last reference; the caller (or fireFromRunLoop) holds one
  // while it still uses the timer.
  ScheduledTimers().erase(this);
}

void NSTimer::armNext() {
  const Clock::duration interval = IntervalOf(fInterval);
  const Clock::time_point now = Clock::now();
  // The next deadline that lies in the future; missed periods are skipped.
  const auto elapsed = static_cast<std::uint64_t>((now - fStart) / interval);
  fPeriodsElapsed = std::max(fPeriodsElapsed + 1, elapsed + 1);
  const Clock::time_point deadline = fStart + interval * static_cast<Clock::rep>(fPeriodsElapsed);
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
  fScheduler->fQtTimer.start(std::max(wait, std::chrono::milliseconds(0)));
}

void NSTimer::fireFromRunLoop() {
  if (!fValid) return;
  const Clock::time_point deadline =
      fStart + IntervalOf(fInterval) * static_cast<Clock::rep>(fPeriodsElapsed);
  if (Clock::now() < deadline) {
    // Woken before the deadline: wait for the rest of it.
    fPeriodsElapsed -= 1;
    armNext();
    return;
  }
  std::shared_ptr<NSTimer> keep = retained<NSTimer>();
  NSRunLoop* loop = NSRunLoop::currentRunLoop();
  if (!firesInMode(loop->currentModeName())) {
    // Due, but not in this mode: it fires when the loop is back in one of
    // its own (resume), once.
    loop->timerWaits(keep);
    return;
  }
  if (fRepeats) armNext();
  fire();
  if (!fRepeats) invalidate();
}

void NSTimer::resume() {
  if (!fValid) return;
  // Back through the event loop, after whatever made the mode change.
  fScheduler->fQtTimer.start(0);
}

void NSTimer::fire() {
  if (!fValid) return;
  std::shared_ptr<NSTimer> keep = retained<NSTimer>();
  NSObject* target = fTarget;
  std::shared_ptr<NSObject> lockedTarget;
  if (fTargetIsShared) {
    lockedTarget = fTargetRef.lock();
    if (!lockedTarget) {
      // The target is gone: a timer has nobody left to tell.
      invalidate();
      return;
    }
    target = lockedTarget.get();
  }
  ++fFireCount;
  if (target != nullptr) target->performSelector(fSelector, this);
}
