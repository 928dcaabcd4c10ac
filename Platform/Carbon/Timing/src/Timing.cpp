#include <Carbon/Timing.h>

#include <cerrno>
#include <ctime>

namespace {

constexpr long kTicksPerSecond = 60;
constexpr long kNanosPerSecond = 1000000000L;

timespec Now() {
  timespec now{};
  // CLOCK_MONOTONIC cannot fail with a valid pointer; should it ever, a zero
  // time still gives a sleep of the right length below.
  if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) now = timespec{};
  return now;
}

}  // namespace

UInt32 TickCount() {
  const timespec now = Now();
  const unsigned long long ticks =
      static_cast<unsigned long long>(now.tv_sec) * kTicksPerSecond +
      static_cast<unsigned long long>(now.tv_nsec) * kTicksPerSecond / kNanosPerSecond;
  return static_cast<UInt32>(ticks);
}

namespace {

void SleepTicks(unsigned long numTicks) {
  // Sleep to an absolute deadline so that signals interrupting the sleep
  // neither shorten nor stretch the total wait.
  timespec deadline = Now();
  deadline.tv_sec += static_cast<time_t>(numTicks / kTicksPerSecond);
  deadline.tv_nsec += static_cast<long>(numTicks % kTicksPerSecond) * kNanosPerSecond / kTicksPerSecond;
  if (deadline.tv_nsec >= kNanosPerSecond) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= kNanosPerSecond;
  }
  int result;
  do {
    result = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr);
  } while (result == EINTR);
}

}  // namespace

void Delay(unsigned long numTicks, unsigned long* finalTicks) {
  SleepTicks(numTicks);
  if (finalTicks != nullptr) *finalTicks = TickCount();
}

void Delay(unsigned long numTicks, UInt32* finalTicks) {
  SleepTicks(numTicks);
  if (finalTicks != nullptr) *finalTicks = TickCount();
}
