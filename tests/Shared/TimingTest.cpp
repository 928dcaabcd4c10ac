// The tick clock: Delay sleeps whole ticks of 1/60 s, even across signals.
#include <Carbon/Timing.h>
#include <gtest/gtest.h>

#include "WaitFor.h"

#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {
std::atomic<int> gSignals{0};
void Count(int) { ++gSignals; }
}

TEST(Timing, DelaySleepsTheTicksAndReportsTheFinalCount) {
  struct sigaction action {};
  action.sa_handler = Count;  // no SA_RESTART: the sleep is interrupted
  ASSERT_EQ(sigaction(SIGUSR1, &action, nullptr), 0);
  const pthread_t self = pthread_self();
  const pid_t selfID = static_cast<pid_t>(syscall(SYS_gettid));
  std::atomic<bool> done{false};
  // Each signal is sent while Delay sleeps, and the next only once the
  // last one has been handled and the sleep has resumed.
  std::thread interrupter([&] {
    for (int i = 0; i < 5 && !done; ++i) {
      orlettest::WaitFor([&] {
        return done || orlettest::BlockedInSyscall(selfID, {SYS_clock_nanosleep, SYS_nanosleep});
      });
      if (done) break;
      pthread_kill(self, SIGUSR1);
      orlettest::WaitFor([&] { return done || gSignals.load() == i + 1; });
    }
  });
  const UInt32 before = TickCount();
  const auto start = std::chrono::steady_clock::now();
  unsigned long finalTicks = 0;
  Delay(12, &finalTicks);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  done = true;
  interrupter.join();
  EXPECT_GE(elapsed, std::chrono::milliseconds(199));
  EXPECT_GE(finalTicks - before, 12u);
  UInt32 finalTicks32 = 0;
  Delay(0, &finalTicks32);
  EXPECT_GE(finalTicks32, static_cast<UInt32>(finalTicks));
  Delay(1, static_cast<UInt32*>(nullptr));
}
