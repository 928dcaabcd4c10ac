// Waiting in tests: on an event when there is one (a descriptor becoming
// readable, a child's exit, a signal from another thread), else by polling
// a condition, always with a deadline. Every wait says whether its event
// came, so the test asserts on it instead of sleeping a fixed time:
//
//   ASSERT_TRUE(orlettest::WaitFor([&] { return sim.Show(id)["open"] == true; }));
//   ASSERT_TRUE(orlettest::WaitReadable(pipeEnd));
//   std::optional<int> status = orlettest::WaitForExit(child);
//   ASSERT_TRUE(status && WIFEXITED(*status));
//
// The deadlines only bound a wait that never ends: on a sound run every
// wait ends as soon as its event comes, so they are generous (slow
// machines, sanitizer builds) and cost nothing.
#pragma once

#include <chrono>
#include <condition_variable>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <sys/types.h>
#include <thread>

namespace orlettest {

inline constexpr std::chrono::milliseconds kWaitLimit{10000};

// Calls condition until it returns true or limit has passed, pausing
// interval between calls; whether it came true (it is asked once more at
// the deadline, so a slow last step still counts).
template <class Condition>
bool WaitFor(Condition&& condition, std::chrono::milliseconds limit = kWaitLimit,
             std::chrono::milliseconds interval = std::chrono::milliseconds(2)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return static_cast<bool>(condition());
    std::this_thread::sleep_for(interval);
  }
  return true;
}

// Waits until fd is readable or its other end is gone (POLLIN or POLLHUP);
// false at the deadline.
bool WaitReadable(int fd, std::chrono::milliseconds limit = kWaitLimit);

// Waits for this process's child to end and reaps it: its wait status, or
// nothing when it still runs at the deadline (it is then left running and
// unreaped). Waits on a pidfd, so it returns the moment the child ends.
std::optional<int> WaitForExit(pid_t child, std::chrono::milliseconds limit = kWaitLimit);

// True while the thread tid is blocked inside one of these system calls
// (numbers from <sys/syscall.h>), as /proc shows it: for "the loop is now
// waiting" without guessing how long getting there takes. tid is a thread
// of this process, or a child's pid for the child's main thread.
bool BlockedInSyscall(pid_t tid, std::initializer_list<long> calls);

// A one-shot event between threads: Set() once, and every Wait() returns
// true from then on.
class Event {
 public:
  void Set();
  bool IsSet() const;
  // Whether it was set before limit passed.
  bool Wait(std::chrono::milliseconds limit = kWaitLimit) const;

 private:
  mutable std::mutex fMutex;
  mutable std::condition_variable fChanged;
  bool fSet = false;
};

}  // namespace orlettest
