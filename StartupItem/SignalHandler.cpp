#include "SignalHandler.h"

#include <CoreFoundation/CoreFoundation.h>

#include <atomic>
#include <csignal>
#include <unistd.h>

namespace {
// The run loop to stop. SIGINT may be delivered to any thread of the process
// (the listener thread too), so the handler must not ask for the current
// thread's loop: it stops the loop that the main thread runs.
std::atomic<CFRunLoopRef> sServiceRunLoop{nullptr};
std::atomic<bool> sInterrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");
}  // namespace

bool WasInterrupted() { return sInterrupted.load(std::memory_order_acquire); }

// The teardown after SIGINT asks the kernel to close the connection, and a
// kernel that does not answer (stopped, overloaded) would hold the service
// for a whole reply timeout; the main thread may even be inside such a call
// when the signal comes. So the interrupt also starts a deadline: a service
// that has not ended by then says so and ends at once. Its kernel drops
// what the connection held when the process goes, as it does for Close.
constexpr unsigned kTeardownSeconds = 1;

extern "C" void TeardownDeadlineHandler(int /*signal*/) {
  static const char kMessage[] =
      "ConfigService: the kernel did not answer while the service was stopping; ending without it\n";
  ssize_t ignored = ::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
  static_cast<void>(ignored);
  ::_exit(0);
}

extern "C" void SignalHandler(int /*signal*/) {
  sInterrupted.store(true, std::memory_order_release);
  ::alarm(kTeardownSeconds);  // async-signal-safe, as is the deadline's handler
  if (CFRunLoopRef loop = sServiceRunLoop.load(std::memory_order_acquire)) CFRunLoopStop(loop);
}

bool InstallSignalHandler() {
  sServiceRunLoop.store(CFRunLoopGetCurrent(), std::memory_order_release);
  struct sigaction action = {};
  action.sa_handler = SignalHandler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  struct sigaction deadline = {};
  deadline.sa_handler = TeardownDeadlineHandler;
  sigemptyset(&deadline.sa_mask);
  return sigaction(SIGALRM, &deadline, nullptr) == 0 && sigaction(SIGINT, &action, nullptr) == 0;
}
