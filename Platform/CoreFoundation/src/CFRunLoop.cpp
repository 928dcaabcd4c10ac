// Run loops: one per thread, waiting in poll() on the descriptors of the
// sources of the mode being run and on a wake-up eventfd.
//
// The wake-up descriptor is an eventfd counter: CFRunLoopWakeUp adds 1 and
// CFRunLoopStop adds 2^32, so one read tells whether a stop is pending. Both
// are a single write(), which keeps CFRunLoopStop async-signal-safe.
//
// Threading: a loop runs on its own thread; sources may be added to or
// removed from a loop, and invalidated, from any thread (one mutex guards the
// membership tables of every loop and source; it is never held during a
// callout).

#include "CFObjects.h"

#include <Base/UniqueFD.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <map>
#include <mutex>
#include <string>
#include <vector>

CF_CONSTANT_STRING(kCFRunLoopDefaultMode, "kCFRunLoopDefaultMode");
CF_CONSTANT_STRING(kCFRunLoopCommonModes, "kCFRunLoopCommonModes");

namespace {

constexpr uint64_t kStopIncrement = 1ULL << 32;

std::mutex& TableMutex() {
  static auto* mutex = new std::mutex();
  return *mutex;
}

class RunLoop;

class Source final : public __CFRunLoopSource {
 public:
  Source(int fd, CFRunLoopDescriptorCallOut callout, void* info) : fFD(fd), fCallout(callout), fInfo(info) {}
  CFTypeID CFInternalTypeID() const override { return cf::kTypeIDRunLoopSource; }

  const int fFD;
  const CFRunLoopDescriptorCallOut fCallout;
  void* const fInfo;
  // Guarded by TableMutex().
  bool fValid = true;
  bool fClosedDescriptor = false;  // poll said the descriptor is not open
  std::vector<RunLoop*> fLoops;    // the loops that hold this source
};

// "kCFRunLoopCommonModes" stands for the default mode.
std::string ModeName(CFRunLoopMode mode) {
  CF_ASSERT(mode != nullptr);
  if (CFEqual(mode, kCFRunLoopCommonModes)) return std::string(cf::StringUTF8(kCFRunLoopDefaultMode));
  return std::string(cf::StringUTF8(mode));
}

class RunLoop final : public __CFRunLoop {
 public:
  RunLoop() : fWakeFD(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    CF_ASSERT(fWakeFD);  // without descriptors nothing can wait
  }
  ~RunLoop() override {
    std::vector<CFOwned<CFRunLoopSourceRef>> dropped;
    {
      std::lock_guard<std::mutex> lock(TableMutex());
      for (auto& [name, sources] : fModes)
        for (auto& s : sources) {
          auto* source = static_cast<Source*>(s.get());
          std::erase(source->fLoops, this);
          dropped.push_back(std::move(s));
        }
      fModes.clear();
    }
    dropped.clear();
  }
  CFTypeID CFInternalTypeID() const override { return cf::kTypeIDRunLoop; }

  void Signal(uint64_t amount) const {
    // A full counter already reads as pending, so a failed write loses nothing.
    ssize_t n = write(fWakeFD.get(), &amount, sizeof amount);
    (void)n;
  }
  // Takes what is pending on the wake-up descriptor; true when it holds a stop.
  bool DrainStop() {
    uint64_t value = 0;
    ssize_t n;
    do {
      n = read(fWakeFD.get(), &value, sizeof value);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(sizeof value) && value >= kStopIncrement;
  }

  // Guarded by TableMutex().
  bool Contains(const Source* source, const std::string& mode) const {
    auto found = fModes.find(mode);
    if (found == fModes.end()) return false;
    return std::any_of(found->second.begin(), found->second.end(),
                       [&](const auto& s) { return s.get() == source; });
  }
  bool ContainsAnywhere(const Source* source) const {
    for (const auto& [name, sources] : fModes)
      for (const auto& s : sources)
        if (s.get() == source) return true;
    return false;
  }

  const base::UniqueFD fWakeFD;  // closed with the loop, after its sources went
  // Guarded by TableMutex().
  std::map<std::string, std::vector<CFOwned<CFRunLoopSourceRef>>> fModes;
};

RunLoop* AsLoop(CFRunLoopRef rl) {
  CF_ASSERT_TYPE(rl, cf::kTypeIDRunLoop);
  return static_cast<RunLoop*>(rl);
}
Source* AsSource(CFRunLoopSourceRef source) {
  CF_ASSERT_TYPE(source, cf::kTypeIDRunLoopSource);
  return static_cast<Source*>(source);
}

bool OnMainThread() { return syscall(SYS_gettid) == getpid(); }

// Each thread's loop, released when the thread ends.
struct ThreadLoop {
  RunLoop* fLoop = nullptr;
  ~ThreadLoop() {
    if (fLoop != nullptr) CFRelease(fLoop);
  }
};
thread_local ThreadLoop tLoop;

// Wakes rl unless it belongs to the calling thread, which is not waiting.
void WakeIfOther(RunLoop* rl) {
  if (rl != tLoop.fLoop && !(OnMainThread() && rl == CFRunLoopGetMain())) rl->Signal(1);
}

}  // namespace

CFTypeID CFRunLoopGetTypeID() { return cf::kTypeIDRunLoop; }
CFTypeID CFRunLoopSourceGetTypeID() { return cf::kTypeIDRunLoopSource; }

CFRunLoopRef CFRunLoopGetMain() {
  static RunLoop* const mainLoop = [] {
    auto* loop = new RunLoop();
    CFRetain(loop);  // the main thread's loop lives as long as the process
    return loop;
  }();
  return mainLoop;
}

CFRunLoopRef CFRunLoopGetCurrent() {
  if (tLoop.fLoop != nullptr) return tLoop.fLoop;
  if (OnMainThread()) {
    tLoop.fLoop = AsLoop(CFRunLoopGetMain());
    CFRetain(tLoop.fLoop);
  } else {
    tLoop.fLoop = new RunLoop();
  }
  return tLoop.fLoop;
}

void CFRunLoopStop(CFRunLoopRef rl) {
  // Only the write: this runs inside signal handlers.
  static_cast<RunLoop*>(rl)->Signal(kStopIncrement);
}

void CFRunLoopWakeUp(CFRunLoopRef rl) { AsLoop(rl)->Signal(1); }

void CFRunLoopAddSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFRunLoopMode mode) {
  RunLoop* loop = AsLoop(rl);
  Source* s = AsSource(source);
  std::string name = ModeName(mode);
  {
    std::lock_guard<std::mutex> lock(TableMutex());
    if (!s->fValid || loop->Contains(s, name)) return;
    loop->fModes[name].push_back(CFOwned<CFRunLoopSourceRef>::retain(source));
    if (std::find(s->fLoops.begin(), s->fLoops.end(), loop) == s->fLoops.end()) s->fLoops.push_back(loop);
  }
  WakeIfOther(loop);
}

void CFRunLoopRemoveSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFRunLoopMode mode) {
  RunLoop* loop = AsLoop(rl);
  Source* s = AsSource(source);
  std::string name = ModeName(mode);
  CFOwned<CFRunLoopSourceRef> dropped;
  {
    std::lock_guard<std::mutex> lock(TableMutex());
    auto found = loop->fModes.find(name);
    if (found == loop->fModes.end()) return;
    auto& list = found->second;
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& e) { return e.get() == s; });
    if (it == list.end()) return;
    dropped = std::move(*it);
    list.erase(it);
    if (list.empty()) loop->fModes.erase(found);
    if (!loop->ContainsAnywhere(s)) std::erase(s->fLoops, loop);
  }
  WakeIfOther(loop);
}

Boolean CFRunLoopContainsSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFRunLoopMode mode) {
  RunLoop* loop = AsLoop(rl);
  Source* s = AsSource(source);
  std::string name = ModeName(mode);
  std::lock_guard<std::mutex> lock(TableMutex());
  return loop->Contains(s, name);
}

void CFRunLoopSourceInvalidate(CFRunLoopSourceRef source) {
  Source* s = AsSource(source);
  CFOwned<CFRunLoopSourceRef> keep = CFOwned<CFRunLoopSourceRef>::retain(source);
  std::vector<CFOwned<CFRunLoopSourceRef>> dropped;
  std::vector<RunLoop*> loops;
  {
    std::lock_guard<std::mutex> lock(TableMutex());
    s->fValid = false;
    loops.swap(s->fLoops);
    for (RunLoop* loop : loops) {
      for (auto it = loop->fModes.begin(); it != loop->fModes.end();) {
        auto& list = it->second;
        for (auto e = list.begin(); e != list.end();) {
          if (e->get() == s) {
            dropped.push_back(std::move(*e));
            e = list.erase(e);
          } else {
            ++e;
          }
        }
        it = list.empty() ? loop->fModes.erase(it) : std::next(it);
      }
    }
  }
  for (RunLoop* loop : loops) WakeIfOther(loop);
}

Boolean CFRunLoopSourceIsValid(CFRunLoopSourceRef source) {
  Source* s = AsSource(source);
  std::lock_guard<std::mutex> lock(TableMutex());
  return s->fValid;
}

CFOwned<CFRunLoopSourceRef> CFRunLoopSourceCreateWithDescriptor(CFAllocatorRef, int fd,
                                                                CFRunLoopDescriptorCallOut callout, void* info) {
  CF_ASSERT(fd >= 0);
  CF_ASSERT(callout != nullptr);
  return CFOwned<CFRunLoopSourceRef>::adopt(new Source(fd, callout, info));
}

CFRunLoopRunResult CFRunLoopRunInMode(CFRunLoopMode mode, CFTimeInterval seconds, Boolean returnAfterSourceHandled) {
  RunLoop* loop = AsLoop(CFRunLoopGetCurrent());
  const std::string name = ModeName(mode);
  using Clock = std::chrono::steady_clock;
  // Beyond about 30 years a timeout means "never".
  const bool forever = !(seconds < 1e9);
  const Clock::time_point deadline =
      forever ? Clock::time_point::max()
              : Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                   std::chrono::duration<double>(std::max(0.0, seconds)));

  std::vector<CFOwned<CFRunLoopSourceRef>> sources;
  std::vector<pollfd> fds;
  for (;;) {
    sources.clear();
    {
      std::lock_guard<std::mutex> lock(TableMutex());
      auto found = loop->fModes.find(name);
      if (found != loop->fModes.end())
        for (const auto& s : found->second)
          if (!static_cast<Source*>(s.get())->fClosedDescriptor) sources.push_back(s);
    }
    if (sources.empty()) {
      // A pending stop still counts for this run.
      return loop->DrainStop() ? kCFRunLoopRunStopped : kCFRunLoopRunFinished;
    }
    fds.assign(1, pollfd{loop->fWakeFD.get(), POLLIN, 0});
    for (const auto& s : sources) fds.push_back(pollfd{static_cast<const Source*>(s.get())->fFD, POLLIN, 0});

    int timeout = -1;
    if (!forever) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      timeout = left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, INT_MAX));
    }
    int ready = poll(fds.data(), fds.size(), timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;  // a signal: its handler may have stopped us
      return kCFRunLoopRunFinished;  // cannot wait at all (no memory, too many descriptors)
    }
    if ((fds[0].revents & POLLIN) != 0 && loop->DrainStop()) return kCFRunLoopRunStopped;

    for (size_t i = 1; i < fds.size(); ++i) {
      short revents = fds[i].revents;
      if (revents == 0) continue;
      auto* s = static_cast<Source*>(const_cast<__CFRunLoopSource*>(sources[i - 1].get()));
      {
        std::lock_guard<std::mutex> lock(TableMutex());
        // Removed or invalidated by an earlier callout of this round.
        if (!s->fValid || !loop->Contains(s, name)) continue;
        if ((revents & POLLNVAL) != 0) {
          // The owner closed the descriptor without removing the source:
          // nothing will ever arrive on it, so stop watching it.
          s->fClosedDescriptor = true;
          continue;
        }
      }
      s->fCallout(s->fFD, s->fInfo);
      if (returnAfterSourceHandled) return kCFRunLoopRunHandledSource;
    }
    if (!forever && Clock::now() >= deadline) return kCFRunLoopRunTimedOut;
  }
}

void CFRunLoopRun() {
  for (;;) {
    CFRunLoopRunResult result = CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1e10, false);
    if (result == kCFRunLoopRunStopped || result == kCFRunLoopRunFinished) return;
  }
}

namespace {
std::atomic<bool> sMainLoopServesWindows{false};
}  // namespace

void CFRunLoopStandInSetMainLoopServesWindows() { sMainLoopServesWindows.store(true, std::memory_order_relaxed); }

Boolean CFRunLoopStandInMainLoopServesWindows() { return sMainLoopServesWindows.load(std::memory_order_relaxed); }
