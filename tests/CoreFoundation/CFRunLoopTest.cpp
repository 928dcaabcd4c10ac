// Run loops: descriptor sources, modes, stopping (from threads and signal
// handlers) and idle behaviour.

#include <CoreFoundation/CoreFoundation.h>
#include <gtest/gtest.h>

#include "WaitFor.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using orlettest::WaitFor;

pid_t CurrentThreadID() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// True once the thread tid is waiting in the run loop's poll(): from then
// on only an event, a wake-up or a stop can end its run.
bool WaitingInPoll(pid_t tid) {
  return WaitFor([tid] { return orlettest::BlockedInSyscall(tid, {SYS_poll, SYS_ppoll}); });
}

// A pipe whose read end a source watches.
struct Pipe {
  Pipe() { EXPECT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0); }
  ~Pipe() {
    close(fds[0]);
    close(fds[1]);
  }
  void Send() const { EXPECT_EQ(write(fds[1], "x", 1), 1); }
  int fds[2];
};

struct Counter {
  int fd = -1;
  std::atomic<int> calls{0};
  std::function<void()> then;
};

void CountAndDrain(int fd, void* info) {
  auto* counter = static_cast<Counter*>(info);
  char buffer[64];
  while (read(fd, buffer, sizeof buffer) > 0) {
  }
  ++counter->calls;
  if (counter->then) counter->then();
}

CFOwned<CFRunLoopSourceRef> SourceFor(const Pipe& p, Counter& counter) {
  return CFRunLoopSourceCreateWithDescriptor(nullptr, p.fds[0], CountAndDrain, &counter);
}

// Runs fn on a fresh thread (so with a fresh run loop) and waits for it.
template <class Fn>
void OnThread(Fn fn) {
  std::thread thread(fn);
  thread.join();
}

TEST(CFRunLoop, WithoutSourcesReturnsAtOnce) {
  OnThread([] {
    auto start = Clock::now();
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 10, false), kCFRunLoopRunFinished);
    CFRunLoopRun();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
    EXPECT_NE(CFRunLoopGetCurrent(), CFRunLoopGetMain());
    EXPECT_EQ(CFRunLoopGetCurrent(), CFRunLoopGetCurrent());
  });
}

TEST(CFRunLoop, DescriptorSourceFiresAndTimesOut) {
  OnThread([] {
    Pipe p;
    Counter counter;
    CFOwned<CFRunLoopSourceRef> source = SourceFor(p, counter);
    CFRunLoopRef rl = CFRunLoopGetCurrent();
    CFIndex before = CFGetRetainCount(source);
    CFRunLoopAddSource(rl, source, kCFRunLoopDefaultMode);
    CFRunLoopAddSource(rl, source, kCFRunLoopDefaultMode);  // twice is once
    EXPECT_EQ(CFGetRetainCount(source), before + 1);
    EXPECT_TRUE(CFRunLoopContainsSource(rl, source, kCFRunLoopDefaultMode));

    auto start = Clock::now();
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, false), kCFRunLoopRunTimedOut);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(50));
    EXPECT_EQ(counter.calls, 0);

    p.Send();
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 5, true), kCFRunLoopRunHandledSource);
    EXPECT_EQ(counter.calls, 1);

    // Readiness from another thread wakes a waiting loop.
    const pid_t loopThread = CurrentThreadID();
    std::thread later([&] {
      EXPECT_TRUE(WaitingInPoll(loopThread));
      p.Send();
    });
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 5, true), kCFRunLoopRunHandledSource);
    later.join();
    EXPECT_EQ(counter.calls, 2);

    CFRunLoopRemoveSource(rl, source, kCFRunLoopDefaultMode);
    EXPECT_EQ(CFGetRetainCount(source), before);
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 5, false), kCFRunLoopRunFinished);
  });
}

TEST(CFRunLoop, ModesKeepSourcesApart) {
  OnThread([] {
    Pipe p;
    Counter counter;
    CFOwned<CFRunLoopSourceRef> source = SourceFor(p, counter);
    CFRunLoopRef rl = CFRunLoopGetCurrent();
    CFRunLoopAddSource(rl, source, CFSTR("private mode"));
    p.Send();
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false), kCFRunLoopRunFinished);
    EXPECT_EQ(counter.calls, 0);
    EXPECT_EQ(CFRunLoopRunInMode(CFSTR("private mode"), 1, true), kCFRunLoopRunHandledSource);
    EXPECT_EQ(counter.calls, 1);

    // The common modes include the default mode.
    CFRunLoopAddSource(rl, source, kCFRunLoopCommonModes);
    EXPECT_TRUE(CFRunLoopContainsSource(rl, source, kCFRunLoopDefaultMode));
    p.Send();
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1, true), kCFRunLoopRunHandledSource);
    EXPECT_EQ(counter.calls, 2);

    // Invalidating removes it from every mode, for good.
    CFRunLoopSourceInvalidate(source);
    EXPECT_FALSE(CFRunLoopSourceIsValid(source));
    EXPECT_FALSE(CFRunLoopContainsSource(rl, source, CFSTR("private mode")));
    CFRunLoopAddSource(rl, source, kCFRunLoopDefaultMode);
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false), kCFRunLoopRunFinished);
  });
}

TEST(CFRunLoop, CalloutsMayChangeTheSources) {
  OnThread([] {
    CFRunLoopRef rl = CFRunLoopGetCurrent();
    // Two ready sources, each removing or invalidating the other: whichever
    // runs first, the other is never called.
    for (bool invalidate : {false, true}) {
      Pipe p1, p2;
      Counter c1, c2;
      CFOwned<CFRunLoopSourceRef> s1 = SourceFor(p1, c1), s2 = SourceFor(p2, c2);
      auto drop = [&, invalidate](CFRunLoopSourceRef other) {
        if (invalidate)
          CFRunLoopSourceInvalidate(other);
        else
          CFRunLoopRemoveSource(rl, other, kCFRunLoopDefaultMode);
      };
      c1.then = [&] { drop(s2); };
      c2.then = [&] { drop(s1); };
      CFRunLoopAddSource(rl, s1, kCFRunLoopDefaultMode);
      CFRunLoopAddSource(rl, s2, kCFRunLoopDefaultMode);
      p1.Send();
      p2.Send();
      CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, false);
      EXPECT_EQ(c1.calls + c2.calls, 1) << (invalidate ? "invalidate" : "remove");
      CFRunLoopSourceInvalidate(s1);
      CFRunLoopSourceInvalidate(s2);
    }

    // A callout that adds a ready source sees it called in the same run.
    Pipe p1, p2;
    Counter c1, c2;
    CFOwned<CFRunLoopSourceRef> s1 = SourceFor(p1, c1), s2 = SourceFor(p2, c2);
    c1.then = [&] {
      CFRunLoopRemoveSource(rl, s1, kCFRunLoopDefaultMode);
      CFRunLoopAddSource(rl, s2, kCFRunLoopDefaultMode);
    };
    c2.then = [&] { CFRunLoopStop(rl); };
    CFRunLoopAddSource(rl, s1, kCFRunLoopDefaultMode);
    p1.Send();
    p2.Send();
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 5, false), kCFRunLoopRunStopped);
    EXPECT_EQ(c1.calls, 1);
    EXPECT_EQ(c2.calls, 1);
    CFRunLoopRemoveSource(rl, s2, kCFRunLoopDefaultMode);
  });
}

TEST(CFRunLoop, StopFromAnotherThread) {
  Pipe p;
  Counter counter;
  CFOwned<CFRunLoopSourceRef> source = SourceFor(p, counter);
  std::promise<std::pair<pid_t, CFRunLoopRef>> loop;
  std::atomic<bool> returned{false};
  std::thread runner([&] {
    CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
    loop.set_value({CurrentThreadID(), CFRunLoopGetCurrent()});
    CFRunLoopRun();
    returned = true;
  });
  auto [tid, current] = loop.get_future().get();
  CFOwned<CFRunLoopRef> rl = CFOwned<CFRunLoopRef>::retain(current);
  // Stopped only once it waits, so the stop has to wake it.
  EXPECT_TRUE(WaitingInPoll(tid));
  EXPECT_FALSE(returned);
  CFRunLoopStop(rl);
  runner.join();
  EXPECT_TRUE(returned);
  EXPECT_EQ(counter.calls, 0);
}

TEST(CFRunLoop, PendingStopEndsTheNextRunAtOnce) {
  OnThread([] {
    Pipe p;
    Counter counter;
    CFOwned<CFRunLoopSourceRef> source = SourceFor(p, counter);
    CFRunLoopRef rl = CFRunLoopGetCurrent();
    CFRunLoopAddSource(rl, source, kCFRunLoopDefaultMode);
    CFRunLoopStop(rl);
    auto start = Clock::now();
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 10, false), kCFRunLoopRunStopped);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
    // The stop is used up: the next run waits again.
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.02, false), kCFRunLoopRunTimedOut);
    CFRunLoopWakeUp(rl);  // a wake-up is not a stop
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.02, false), kCFRunLoopRunTimedOut);
    CFRunLoopRemoveSource(rl, source, kCFRunLoopDefaultMode);
  });
}

std::atomic<CFRunLoopRef> gSignalLoop{nullptr};
void StopOnSignal(int) { CFRunLoopStop(gSignalLoop.load()); }

TEST(CFRunLoop, StopFromASignalHandler) {
  Pipe p;
  Counter counter;
  CFOwned<CFRunLoopSourceRef> source = SourceFor(p, counter);
  struct sigaction action {}, old {};
  action.sa_handler = StopOnSignal;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &action, &old), 0);
  std::promise<pid_t> ready;
  std::thread runner([&] {
    gSignalLoop = CFRunLoopGetCurrent();
    CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
    ready.set_value(CurrentThreadID());
    CFRunLoopRun();
  });
  // The signal interrupts the loop's poll(): that is the path under test.
  EXPECT_TRUE(WaitingInPoll(ready.get_future().get()));
  ASSERT_EQ(pthread_kill(runner.native_handle(), SIGUSR1), 0);
  runner.join();  // hangs (and the test times out) if the signal did not stop it
  sigaction(SIGUSR1, &old, nullptr);
  EXPECT_EQ(counter.calls, 0);
}

long VoluntarySwitches(pid_t tid) {
  std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
  return -1;
}

TEST(CFRunLoop, IdleLoopSleeps) {
  Pipe p;
  Counter counter;
  CFOwned<CFRunLoopSourceRef> source = SourceFor(p, counter);
  std::promise<std::pair<pid_t, CFRunLoopRef>> ready;
  std::thread runner([&] {
    CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
    ready.set_value({CurrentThreadID(), CFRunLoopGetCurrent()});
    CFRunLoopRun();
  });
  auto [tid, rl] = ready.get_future().get();
  EXPECT_TRUE(WaitingInPoll(tid));
  long before = VoluntarySwitches(tid);
  // This pause is what is measured: the idle loop must not wake up in it.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  long after = VoluntarySwitches(tid);
  ASSERT_GE(before, 0);
  // A loop with nothing to do stays in one poll: no periodic wake-ups.
  EXPECT_LE(after - before, 1);
  CFRunLoopStop(rl);
  runner.join();
}

TEST(CFRunLoop, ThreadEndReleasesItsLoopsSources) {
  Pipe p;
  Counter counter;
  CFOwned<CFRunLoopSourceRef> source = SourceFor(p, counter);
  CFIndex before = CFGetRetainCount(source);
  OnThread([&] {
    CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
    EXPECT_EQ(CFGetRetainCount(source), before + 1);
  });
  EXPECT_EQ(CFGetRetainCount(source), before);
  EXPECT_TRUE(CFRunLoopSourceIsValid(source));
}

}  // namespace
