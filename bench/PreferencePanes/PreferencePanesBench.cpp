// Start-up of SystemPreferences with the test pane, from the start of the
// process to its first shown frame, against a bare Qt Widgets program with
// the same widgets measured in the same run (goal: a ratio of at most 1.5);
// and how often an idle host wakes, with no timer and with one 100 ms timer.
#include <benchmark/benchmark.h>

#include "ProcFacts.h"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Child {
  pid_t pid = -1;
  int out = -1;
};

Child Start(const std::vector<std::string>& argv) {
  int fds[2];
  if (::pipe(fds) != 0) std::abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  Child child;
  if (::posix_spawn(&child.pid, args[0], &actions, nullptr, args.data(), environ) != 0) std::abort();
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  child.out = fds[0];
  return child;
}

// Waits for the child's "first-frame" line.
bool WaitFirstFrame(const Child& child) {
  std::string seen;
  char buffer[256];
  while (seen.find("first-frame") == std::string::npos) {
    pollfd p{child.out, POLLIN, 0};
    if (::poll(&p, 1, 30000) <= 0) return false;
    const ssize_t got = ::read(child.out, buffer, sizeof buffer);
    if (got <= 0) return false;
    seen.append(buffer, static_cast<size_t>(got));
  }
  return true;
}

void Stop(Child& child) {
  ::kill(child.pid, SIGTERM);
  int status = 0;
  ::waitpid(child.pid, &status, 0);
  ::close(child.out);
}

double StartToFirstFrame(const std::vector<std::string>& argv) {
  const auto start = Clock::now();
  Child child = Start(argv);
  const bool shown = WaitFirstFrame(child);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  Stop(child);
  return shown ? seconds : -1;
}

// Voluntary and involuntary context switches of all the process's threads.
long ContextSwitches(pid_t pid) { return orlettest::ContextSwitches(pid, true); }

void BM_StartToFirstFrame(benchmark::State& state) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // The fastest of the runs of each: start-up noise only ever adds time.
  double host = 1e9, bare = 1e9;
  for (auto _ : state) {
    const double h = StartToFirstFrame({SYSTEM_PREFERENCES, "--pane", BENCH_PANE, "--report-first-frame"});
    const double b = StartToFirstFrame({BARE_WIDGETS});
    host = std::min(host, h);
    bare = std::min(bare, b);
    state.SetIterationTime(h);
  }
  state.counters["host_ms"] = host * 1000;
  state.counters["bare_qt_ms"] = bare * 1000;
  state.counters["ratio"] = bare > 0 ? host / bare : -1;
  state.counters["ratio_goal"] = 1.5;
}
BENCHMARK(BM_StartToFirstFrame)->Iterations(9)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_IdleWakeups(benchmark::State& state) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  const long timerMs = state.range(0);
  if (timerMs > 0) ::setenv("TEST_PANE_TIMER_MS", std::to_string(timerMs).c_str(), 1);
  else ::unsetenv("TEST_PANE_TIMER_MS");
  double perSecond = 0;
  for (auto _ : state) {
    Child child = Start({SYSTEM_PREFERENCES, "--pane", BENCH_PANE, "--report-first-frame"});
    WaitFirstFrame(child);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let start-up work settle
    const long before = ContextSwitches(child.pid);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const long after = ContextSwitches(child.pid);
    Stop(child);
    perSecond = (after - before) / 2.0;
  }
  ::unsetenv("TEST_PANE_TIMER_MS");
  state.counters["wakeups_per_s"] = perSecond;
  state.counters["asked_per_s"] = timerMs > 0 ? 1000.0 / timerMs : 0;
}
BENCHMARK(BM_IdleWakeups)->Arg(0)->Arg(100)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
