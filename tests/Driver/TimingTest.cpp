// The tick clock: Delay sleeps whole ticks of 1/60 s, even across signals.
#include <Carbon/Timing.h>
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {
void Ignore(int) {}
}

TEST(Timing, DelaySleepsTheTicksAndReportsTheFinalCount) {
  struct sigaction action {};
  action.sa_handler = Ignore;  // no SA_RESTART: the sleep is interrupted
  ASSERT_EQ(sigaction(SIGUSR1, &action, nullptr), 0);
  const pthread_t self = pthread_self();
  std::atomic<bool> done{false};
  std::thread interrupter([&] {
    // Five signals about 20 ms apart span roughly the first half of the sleep; done ends the loop
    // early if Delay returns sooner.
    for (int i = 0; i < 5 && !done; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      pthread_kill(self, SIGUSR1);
    }
  });
  const UInt32 before = TickCount();
  const auto start = std::chrono::steady_clock::now();
  unsigned long finalTicks = 0;
  Delay(12, &finalTicks);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  done = true;
  interrupter.join();
  // Twelve ticks of 1/60 s make 200 ms, so 1 ms of slack remains. A Delay cut short by the first
  // signal would end near 20 ms.
  EXPECT_GE(elapsed, std::chrono::milliseconds(199));
  EXPECT_GE(finalTicks - before, 12u);
  UInt32 finalTicks32 = 0;
  Delay(0, &finalTicks32);
  EXPECT_GE(finalTicks32, static_cast<UInt32>(finalTicks));
  // The cast names the pointer type, which a bare nullptr leaves open.
  Delay(1, static_cast<UInt32*>(nullptr));
}
