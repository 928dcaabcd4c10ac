// orletctl's wall time on a connected Orlet, from its start to its exit,
// against limits measured in the same run:
//   get / set / status   "wall_ms" (median), "bare_ms" (median of the same
//                        program printing its help, which reaches no kernel:
//                        starting and ending the process), "ratio" against
//                        that floor, and "ratio_to_goal" against the 20 ms
//                        a command may take (goal at most 1)
// Runs alternate command and floor, so load on the machine hits both alike.
#include "OrletSimFixture.h"
#include "TempDir.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kGoalMs = 20.0;

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Runs orletctl with the arguments, output to /dev/null; its wall time in
// milliseconds, or a negative number when it did not exit with 0.
double RunMs(const std::vector<std::string>& args) {
  std::vector<std::string> strings = args;
  strings.insert(strings.begin(), ORLETCTL_BINARY);
  std::vector<char*> argv;
  for (std::string& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const auto start = Clock::now();
  pid_t child = 0;
  const int spawned = posix_spawn(&child, ORLETCTL_BINARY, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  if (waitpid(child, &status, 0) != child) return -1;
  const auto end = Clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::chrono::duration<double, std::milli>(end - start).count();
}

void Command(benchmark::State& state, std::vector<std::string> args) {
  orlettest::TempDir root("orlet-ctl-bench");
  std::filesystem::create_directories(root.Path() + "/home");
  setenv("ORLET_ROOT", root.Path().c_str(), 1);
  setenv("HOME", (root.Path() + "/home").c_str(), 1);
  // What the driver's installer leaves, so that status finds the driver.
  std::filesystem::create_directories(root.Path() + "/System/Library/Extensions/CorvaneOrlet.kext/Contents");
  OrletSim sim;
  const uint32_t id = sim.Plug();
  sim.Command({"stream", std::to_string(id), "48000"});
  std::vector<double> command, bare;
  for (auto _ : state) {
    const double ms = RunMs(args);
    const double floor = RunMs({"--help"});
    if (ms < 0 || floor < 0) {
      state.SkipWithError("orletctl failed");
      return;
    }
    command.push_back(ms);
    bare.push_back(floor);
  }
  const double wall = Median(command);
  const double floor = Median(bare);
  state.counters["wall_ms"] = wall;
  state.counters["bare_ms"] = floor;
  state.counters["ratio"] = wall / floor;
  state.counters["ratio_to_goal"] = wall / kGoalMs;
}

void get(benchmark::State& state) { Command(state, {"get"}); }
void set(benchmark::State& state) { Command(state, {"set", "output-volume", "-3"}); }
void status(benchmark::State& state) { Command(state, {"status"}); }

}  // namespace

BENCHMARK(get)->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(set)->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(status)->Unit(benchmark::kMillisecond)->Iterations(30);

BENCHMARK_MAIN();
