// The application event loop of one thread. It sleeps in poll() on its own
// eventfd between reads of the process table, so a quit from another thread
// ends it at once and an idle loop costs one table read per period.
#include "EventsInternal.h"

#include <Base/UniqueFD.h>
#include <Carbon/ProcessTable.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <vector>

// The event loop of one thread (GetCurrentEventLoop): the eventfd that its
// running loops sleep on, and a quit that QuitEventLoop posts, which ends the
// innermost loop running then or, when none runs, the next one to start, as
// the platform queues the quit. It lives as long as its thread.
struct OpaqueEventLoopRef {
  base::UniqueFD wake;
  std::atomic<bool> quitPosted{false};
};

namespace {

// Other threads wake a loop only while it is listed in gRunningLoops, so the
// eventfd of its thread outlives every Wake.
struct Loop {
  OpaqueEventLoopRef* thread;
  std::atomic<bool> quit{false};
};

std::mutex gLoopsMutex;
std::vector<Loop*> gRunningLoops;
thread_local Loop* tInnermostLoop = nullptr;
thread_local std::unique_ptr<OpaqueEventLoopRef> tThreadLoop;

OpaqueEventLoopRef* ThreadLoop() {
  if (!tThreadLoop) {
    auto loop = std::make_unique<OpaqueEventLoopRef>();
    loop->wake.Reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!loop->wake) return nullptr;
    tThreadLoop = std::move(loop);
  }
  return tThreadLoop.get();
}

void Wake(OpaqueEventLoopRef& loop) {
  const uint64_t one = 1;
  // Only fails when the counter is saturated, and then the loop is awake anyway.
  [[maybe_unused]] const ssize_t written = write(loop.wake.get(), &one, sizeof one);
}

void Drain(OpaqueEventLoopRef& loop) {
  uint64_t count = 0;
  [[maybe_unused]] const ssize_t got = read(loop.wake.get(), &count, sizeof count);
}

// Launches since the last look: processes not seen before, and seen ones
// that now run another program.
std::vector<ProcessSerialNumber> Launches(CarbonEventsInternal::ProcessSnapshot& seen) {
  std::vector<ProcessSerialNumber> launched;
  CarbonEventsInternal::ProcessSnapshot now;
  for (CarbonProcessTable::Entry& entry : CarbonProcessTable::ReadAll()) {
    const auto before = seen.find(entry.pid);
    if (before == seen.end() || before->second.start != entry.psn.highLongOfPSN ||
        before->second.program != entry.program) {
      launched.push_back(entry.psn);
    }
    now.emplace(entry.pid, CarbonEventsInternal::SeenProcess{entry.psn.highLongOfPSN, std::move(entry.program)});
  }
  seen = std::move(now);
  return launched;
}

}  // namespace

EventLoopRef GetCurrentEventLoop() { return ThreadLoop(); }

OSStatus QuitEventLoop(EventLoopRef inEventLoop) {
  if (inEventLoop == nullptr) return paramErr;
  inEventLoop->quitPosted = true;
  Wake(*inEventLoop);
  return noErr;
}

void RunApplicationEventLoop() {
  OpaqueEventLoopRef* const thread = ThreadLoop();
  if (thread == nullptr) return;
  if (thread->quitPosted.exchange(false)) return;
  Loop loop{thread};
  Loop* const outer = tInnermostLoop;
  tInnermostLoop = &loop;
  {
    std::lock_guard lock(gLoopsMutex);
    gRunningLoops.push_back(&loop);
  }

  CarbonEventsInternal::ProcessSnapshot seen = CarbonEventsInternal::LaunchBaseline();
  while (!loop.quit) {
    pollfd wake{thread->wake.get(), POLLIN, 0};
    const int ready = poll(&wake, 1, kCarbonEventsLaunchPollMilliseconds);
    if (ready < 0 && errno != EINTR) break;
    if (ready != 0) {
      // Woken (to quit) or interrupted: look at the flags again.
      if (ready > 0) Drain(*thread);
      if (thread->quitPosted.exchange(false)) break;
      continue;
    }
    for (const ProcessSerialNumber& psn : Launches(seen)) {
      OpaqueEventRef event{kEventClassApplication, kEventAppLaunched, psn};
      CarbonEventsInternal::Dispatch(event);
      if (loop.quit) break;
    }
  }

  {
    std::lock_guard lock(gLoopsMutex);
    gRunningLoops.erase(std::find(gRunningLoops.begin(), gRunningLoops.end(), &loop));
  }
  tInnermostLoop = outer;
}

void QuitApplicationEventLoop() {
  if (tInnermostLoop != nullptr) {
    tInnermostLoop->quit = true;
    return;
  }
  std::lock_guard lock(gLoopsMutex);
  for (Loop* loop : gRunningLoops) {
    loop->quit = true;
    Wake(*loop->thread);
  }
}
