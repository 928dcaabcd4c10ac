// The run loop's modes. The loop itself is Qt's event loop; what is kept
// here is which mode it runs in and which timers wait for another mode.
#include <Foundation/NSRunLoop.h>
#include <Foundation/NSTimer.h>

#include <utility>

const NSString NSDefaultRunLoopMode("kCFRunLoopDefaultMode");
const NSString NSEventTrackingRunLoopMode("NSEventTrackingRunLoopMode");
const NSString NSRunLoopCommonModes("kCFRunLoopCommonModes");

namespace {
const std::string kDefaultMode = "kCFRunLoopDefaultMode";
const std::string kTrackingMode = "NSEventTrackingRunLoopMode";
const std::string kCommonModes = "kCFRunLoopCommonModes";
}  // namespace

NSRunLoop* NSRunLoop::currentRunLoop() {
  // Lives as long as its thread; timers of the thread refer to it by thread.
  thread_local std::shared_ptr<NSRunLoop> loop = std::make_shared<NSRunLoop>();
  return loop.get();
}

std::string NSRunLoop::ModeName(const NSString& mode) { return mode.isNil() ? kDefaultMode : mode.UTF8String(); }

const std::string& NSRunLoop::currentModeName() const { return fModes.empty() ? kDefaultMode : fModes.back(); }

NSString NSRunLoop::currentMode() const { return NSString(currentModeName()); }

void NSRunLoop::addTimer(const std::shared_ptr<NSTimer>& timer, const NSString& mode) {
  if (!timer) return;
  const std::string name = ModeName(mode);
  if (name == kCommonModes) {
    timer->addMode(kDefaultMode);
    timer->addMode(kTrackingMode);
  } else {
    timer->addMode(name);
  }
  // A timer that was waiting for a mode may now fire in this one.
  if (timer->firesInMode(currentModeName())) timer->resume();
}

void NSRunLoop::timerWaits(const std::shared_ptr<NSTimer>& timer) {
  for (const auto& waiting : fWaiting) {
    if (waiting.lock() == timer) return;
  }
  fWaiting.push_back(timer);
}

void NSRunLoop::enterMode(std::string mode) { fModes.push_back(std::move(mode)); }

void NSRunLoop::leaveMode() {
  if (!fModes.empty()) fModes.pop_back();
  // The timers that may fire in the mode the loop is back in go on; the
  // others keep waiting.
  std::vector<std::weak_ptr<NSTimer>> waiting;
  waiting.swap(fWaiting);
  for (const auto& entry : waiting) {
    std::shared_ptr<NSTimer> timer = entry.lock();
    if (!timer || !timer->isValid()) continue;
    if (timer->firesInMode(currentModeName())) {
      timer->resume();
    } else {
      fWaiting.push_back(timer);
    }
  }
}

NSRunLoop::ModeScope::ModeScope(const NSString& mode) { currentRunLoop()->enterMode(ModeName(mode)); }

NSRunLoop::ModeScope::~ModeScope() { currentRunLoop()->leaveMode(); }
