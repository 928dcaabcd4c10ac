// Foundation stand-in: timers on the main run loop, which is Qt's event loop.
//
// A scheduled timer is a Qt timer of the thread that scheduled it (the main
// thread for the GUIs) in the default mode (see NSRunLoop.h for the modes);
// nothing polls. A repeating timer
// fires at start + n * interval: a late firing does not move the next one,
// and firings missed while the thread was busy are dropped, not caught up.
// invalidate() stops the timer before its next firing, also from inside its
// own action.
//
// Ownership: the run loop holds a scheduled timer until it is invalidated
// (a one-shot timer is invalidated after it fires); the caller may keep
// another reference. The target is not kept alive by the timer: when the
// target (a shared-owned object) is gone, the timer invalidates itself
// instead of firing; a target that is not shared-owned must invalidate its
// timers before it goes.
//
// The thread needs a running Qt event loop (QCoreApplication or QApplication).
#pragma once

#include <Foundation/NSObject.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>

class NSTimerScheduler;

class NSTimer : public NSObject {
 public:
  // `selector` names a method of `target` that takes the timer (an object) or
  // nothing. An interval below 0.1 ms counts as 0.1 ms, as on the platform.
  static std::shared_ptr<NSTimer> scheduledTimerWithTimeInterval(NSTimeInterval seconds,
                                                                 NSObject* target, SEL selector,
                                                                 std::shared_ptr<NSObject> userInfo,
                                                                 bool repeats);
  ~NSTimer() override;

  void invalidate();
  bool isValid() const { return fValid; }
  // Fires now, out of turn; a repeating timer keeps its schedule.
  void fire();
  NSTimeInterval timeInterval() const { return fInterval; }
  bool repeats() const { return fRepeats; }
  const std::shared_ptr<NSObject>& userInfo() const { return fUserInfo; }
  // How many times the timer has fired.
  std::uint64_t fireCount() const { return fFireCount; }

  // Internal: the run loop's modes in which the timer fires (names as
  // NSRunLoop::ModeName gives them), and its firing after a wait.
  void addMode(std::string mode) { fModes.insert(std::move(mode)); }
  bool firesInMode(const std::string& mode) const { return fModes.count(mode) != 0; }
  void resume();

  // Internal: made by scheduledTimerWithTimeInterval.
  NSTimer(NSTimeInterval seconds, NSObject* target, SEL selector,
          std::shared_ptr<NSObject> userInfo, bool repeats);

 private:
  friend class NSTimerScheduler;
  void fireFromRunLoop();
  void armNext();

  NSTimeInterval fInterval;
  NSObject* fTarget;
  std::weak_ptr<NSObject> fTargetRef;
  bool fTargetIsShared;
  SEL fSelector;
  std::shared_ptr<NSObject> fUserInfo;
  bool fRepeats;
  bool fValid = true;
  std::uint64_t fFireCount = 0;
  std::uint64_t fPeriodsElapsed = 0;
  std::chrono::steady_clock::time_point fStart;
  std::set<std::string> fModes;
  std::unique_ptr<NSTimerScheduler> fScheduler;
};
