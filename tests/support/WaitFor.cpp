/*
 * Bounds waits on descriptors, child processes and threads. Descriptor and child waits turn their
 * limit into one fixed deadline on the steady clock, which interrupted calls do not extend. Event
 * instead pairs a flag with a condition variable under one mutex.
 */
#include "WaitFor.h"

#include <cerrno>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orlettest {

namespace {

using Clock = std::chrono::steady_clock;

int MillisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // Clamped at 0 because a negative timeout makes poll wait forever; 0 still checks once.
  return left > 0 ? static_cast<int>(left) : 0;
}

// poll() on one descriptor until it reports something or the deadline
// passes; signals do not shorten the wait.
bool PollUntil(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, MillisecondsLeft(deadline));
    // Hang-ups and errors count too, since poll reports them unasked.
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) return false;
  }
}

}  // namespace

bool WaitReadable(int fd, std::chrono::milliseconds limit) {
  return PollUntil(fd, POLLIN, Clock::now() + limit);
}

std::optional<int> WaitForExit(pid_t child, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
  if (pidfd >= 0) {
    const bool ended = PollUntil(pidfd, POLLIN, deadline);
    ::close(pidfd);
    if (!ended) return std::nullopt;
  }
  // Without a pidfd (an old kernel), ask until the deadline.
  for (;;) {
    int status = 0;
    // Once the pidfd has reported the end, a blocking wait only collects the status. Otherwise
    // WNOHANG returns 0 while the child runs, leaving the deadline check in charge.
    const pid_t r = ::waitpid(child, &status, pidfd >= 0 ? 0 : WNOHANG);
    if (r == child) return status;
    // An interrupted call goes round again; other errors, such as no such child, give nothing.
    if (r < 0 && errno != EINTR) return std::nullopt;
    if (r == 0) {
      if (Clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
}

bool BlockedInSyscall(pid_t tid, std::initializer_list<long> calls) {
  // "NR args... sp pc" while blocked in a call, "running" or "-1 ..." else.
  std::ifstream in("/proc/" + std::to_string(tid) + "/syscall");
  long number = -1;
  // The word "running" fails to parse as a number, as does a file that could not be opened.
  if (!(in >> number)) return false;
  for (long call : calls)
    if (call == number) return true;
  return false;
}

void Event::Set() {
  {
    // Setting the flag under the mutex keeps a waiter from missing it between testing the flag and
    // going to sleep.
    std::lock_guard<std::mutex> lock(fMutex);
    fSet = true;
  }
  fChanged.notify_all();
}

bool Event::IsSet() const {
  std::lock_guard<std::mutex> lock(fMutex);
  return fSet;
}

bool Event::Wait(std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(fMutex);
  return fChanged.wait_for(lock, limit, [this] { return fSet; });
}

}  // namespace orlettest
