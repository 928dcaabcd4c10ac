// Foundation stand-in: the run loop's modes, on Qt's event loop.
//
// The main run loop is Qt's event loop, and it runs in one mode at a time:
// NSDefaultRunLoopMode, or NSEventTrackingRunLoopMode while a control tracks
// the mouse (AppKit opens a ModeScope for a slider being dragged, a button
// held down, or a tracking loop). A timer fires only while the loop runs in
// one of its modes. A firing that falls due in another mode waits, and
// happens once the loop is back in one of the timer's modes (once, however
// many periods went by; the schedule then goes on from the start as
// before). So the default mode's timers never run inside a drag: a level
// tick cannot move a slider under the user's pointer, and a slow tick
// cannot freeze the drag.
//
// scheduledTimerWithTimeInterval puts a timer in the default mode;
// addTimer adds another mode (NSRunLoopCommonModes: the default and the
// tracking mode, for a timer that must run during a drag).
//
// Threading: each thread has its own run loop and mode; timers and scopes
// belong to the thread that made them.
#pragma once

#include <Foundation/NSObject.h>
#include <Foundation/NSString.h>

#include <memory>
#include <string>
#include <vector>

class NSTimer;

extern const NSString NSDefaultRunLoopMode;        // "kCFRunLoopDefaultMode"
extern const NSString NSEventTrackingRunLoopMode;  // "NSEventTrackingRunLoopMode"
extern const NSString NSRunLoopCommonModes;        // "kCFRunLoopCommonModes"

class NSRunLoop : public NSObject {
 public:
  static NSRunLoop* currentRunLoop();

  // The mode the loop runs in now.
  NSString currentMode() const;
  // Lets `timer` (a scheduled one) fire in `mode` too.
  void addTimer(const std::shared_ptr<NSTimer>& timer, const NSString& mode);

  // Stand-in only: the current thread's loop runs in `mode` for the life of
  // the scope (scopes nest: the innermost one's mode holds).
  class ModeScope {
   public:
    explicit ModeScope(const NSString& mode);
    ~ModeScope();
    ModeScope(const ModeScope&) = delete;
    ModeScope& operator=(const ModeScope&) = delete;
  };

  // Internal, for NSTimer: the mode's name as the timers keep it.
  static std::string ModeName(const NSString& mode);
  const std::string& currentModeName() const;
  // A due timer that may not fire in the current mode waits here.
  void timerWaits(const std::shared_ptr<NSTimer>& timer);

 private:
  void enterMode(std::string mode);
  void leaveMode();
  std::vector<std::string> fModes;  // the scopes' modes, innermost last
  std::vector<std::weak_ptr<NSTimer>> fWaiting;
};
