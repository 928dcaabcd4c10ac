#include "SignalHandler.h"

#include <CoreFoundation/CoreFoundation.h>

#include <atomic>
#include <csignal>

namespace {
// The run loop to stop. SIGINT may be delivered to any thread of the process
// (the listener thread too), so the handler must not ask for the current
// thread's loop: it stops the loop that the main thread runs.
std::atomic<CFRunLoopRef> sServiceRunLoop{nullptr};
std::atomic<bool> sInterrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");
}  // namespace

bool WasInterrupted() { return sInterrupted.load(std::memory_order_acquire); }

extern "C" void SignalHandler(int /*signal*/) {
  sInterrupted.store(true, std::memory_order_release);
  if (CFRunLoopRef loop = sServiceRunLoop.load(std::memory_order_acquire)) CFRunLoopStop(loop);
}

bool InstallSignalHandler() {
  sServiceRunLoop.store(CFRunLoopGetCurrent(), std::memory_order_release);
  struct sigaction action = {};
  action.sa_handler = SignalHandler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  return sigaction(SIGINT, &action, nullptr) == 0;
}
