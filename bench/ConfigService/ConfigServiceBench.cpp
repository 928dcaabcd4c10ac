// ConfigService as a whole, measured against the physical limit of the same
// run (a bare round trip over a UNIX stream socket between two processes):
//   plug_to_levels   `orletsim plug` until the saved levels have reached the
//                    device, over 100 arrivals: median, and the median in
//                    round trips (the goal is at most 30); the service's
//                    CPU time per arrival (median, its threads' scheduler time)
//   idle             voluntary context switches of the service over 10 s with
//                    no device present (the goal is 0), and its resident memory
//                    (the goal is under 8 MiB)
#include "BareRoundTrip.h"
#include "OrletSimFixture.h"
#include "ServiceProcess.h"

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Median of many 64-byte ping-pongs with a child process over a socketpair.
double BareRoundTripSeconds() {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) std::abort();
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pair[0]);
    char buffer[64];
    while (::read(pair[1], buffer, sizeof buffer) == sizeof buffer) {
      if (::write(pair[1], buffer, sizeof buffer) != sizeof buffer) break;
    }
    ::_exit(0);
  }
  ::close(pair[1]);
  char buffer[64] = {};
  std::vector<double> samples;
  for (int i = 0; i < 2000; ++i) {
    const auto start = Clock::now();
    if (::write(pair[0], buffer, sizeof buffer) != sizeof buffer) std::abort();
    size_t got = 0;
    while (got < sizeof buffer) {
      const ssize_t n = ::read(pair[0], buffer + got, sizeof buffer - got);
      if (n <= 0) std::abort();
      got += static_cast<size_t>(n);
    }
    samples.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  ::close(pair[0]);
  ::waitpid(child, nullptr, 0);
  return Median(samples);
}

// CPU time so far of the live threads of a process, in nanoseconds'
// precision (the scheduler's own count, /proc/PID/task/TID/schedstat). Over
// one arrival the service's threads are its main thread and the new listener.
double ThreadsCpuSeconds(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  double total = 0;
  if (DIR* dir = ::opendir(tasks.c_str())) {
    while (dirent* e = ::readdir(dir)) {
      if (e->d_name[0] == '.') continue;
      std::ifstream stat(tasks + "/" + e->d_name + "/schedstat");
      unsigned long long ns = 0;
      if (stat >> ns) total += static_cast<double>(ns) * 1e-9;
    }
    ::closedir(dir);
  }
  return total;
}

// Follows the kernel's event log without spinning: inotify says when it
// grew, and only the new bytes are read.
class LogFollower {
 public:
  explicit LogFollower(const std::string& path) {
    fFile = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    fNotify = ::inotify_init1(IN_CLOEXEC);
    if (fFile < 0 || fNotify < 0 || ::inotify_add_watch(fNotify, path.c_str(), IN_MODIFY) < 0) std::abort();
    ::lseek(fFile, 0, SEEK_END);
  }
  ~LogFollower() {
    ::close(fFile);
    ::close(fNotify);
  }
  // Returns once a line containing `text` has been written after the last call.
  void WaitFor(const std::string& text) {
    for (;;) {
      char buffer[4096];
      for (ssize_t got; (got = ::read(fFile, buffer, sizeof buffer)) > 0;) fPending.append(buffer, static_cast<size_t>(got));
      const auto at = fPending.find(text);
      if (at != std::string::npos) {
        fPending.erase(0, at + text.size());
        return;
      }
      char events[4096];
      if (::read(fNotify, events, sizeof events) < 0) std::abort();
    }
  }
  void Skip() {
    char buffer[4096];
    while (::read(fFile, buffer, sizeof buffer) > 0) {
    }
    fPending.clear();
  }

 private:
  int fFile = -1;
  int fNotify = -1;
  std::string fPending;
};

void BM_PlugToLevels(benchmark::State& state) {
  OrletSim sim;
  ServiceRoot root;
  root.WriteSharedPrefs("<key>Input Gain</key><integer>24</integer><key>Monitor Mix</key><integer>-480</integer>"
                        "<key>Output Volume</key><integer>-160</integer>");
  ServiceProcess service(root);
  std::vector<double> arrivals, plugs, opens, cpu;
  for (auto _ : state) {
    arrivals.clear();
    LogFollower log(sim.Directory() + "/kernel.log");
    for (int i = 0; i < 100; ++i) {
      log.Skip();
      const double cpuBefore = ThreadsCpuSeconds(service.Pid());
      const auto start = Clock::now();
      const uint32_t id = sim.Plug();
      plugs.push_back(std::chrono::duration<double>(Clock::now() - start).count());
      log.WaitFor("connection opened");
      opens.push_back(std::chrono::duration<double>(Clock::now() - start).count());
      log.WaitFor("record received");
      arrivals.push_back(std::chrono::duration<double>(Clock::now() - start).count());
      cpu.push_back(ThreadsCpuSeconds(service.Pid()) - cpuBefore);
      state.PauseTiming();
      sim.Unplug(id);
      WaitFor([&] { return service.Threads() == 1; });
      state.ResumeTiming();
    }
  }
  const double median = Median(arrivals);
  const double roundTrip = BareRoundTripSeconds();
  state.counters["service_cpu_us"] = Median(cpu) * 1e6;
  state.counters["median_us"] = median * 1e6;
  state.counters["plug_us"] = Median(plugs) * 1e6;
  state.counters["open_us"] = Median(opens) * 1e6;
  state.counters["bare_round_trip_us"] = roundTrip * 1e6;
  state.counters["round_trips"] = median / roundTrip;
  // The driver benchmarks' limit too: a small request and reply over a UNIX
  // packet socket, the kind of socket a call to the kernel crosses.
  {
    BareRoundTrip packet(16, 16);
    std::vector<double> samples;
    for (int i = 0; i < 2000; ++i) {
      const auto start = Clock::now();
      packet.Once();
      samples.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    const double packetRoundTrip = Median(samples);
    state.counters["packet_round_trip_us"] = packetRoundTrip * 1e6;
    state.counters["packet_round_trips"] = median / packetRoundTrip;
  }
}
BENCHMARK(BM_PlugToLevels)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Idle(benchmark::State& state) {
  OrletSim sim;
  ServiceRoot root;
  ServiceProcess service(root);
  // Let it reach its run loop: one arrival handled and gone.
  const uint32_t id = sim.Plug();
  WaitFor([&] { return sim.Show(id)["calls"].size() >= 2; });
  sim.Unplug(id);
  WaitFor([&] { return service.Threads() == 1; });
  long switches = 0;
  for (auto _ : state) {
    const long before = service.VoluntarySwitches();
    std::this_thread::sleep_for(10s);
    switches = service.VoluntarySwitches() - before;
  }
  state.counters["wakeups_per_s"] = static_cast<double>(switches) / 10.0;
  state.counters["resident_MiB"] = static_cast<double>(service.ResidentKiB()) / 1024.0;
  service.Interrupt();
}
BENCHMARK(BM_Idle)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
