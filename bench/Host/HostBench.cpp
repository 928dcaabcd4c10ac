// Plug to levels, the whole road of an arrival through ConfigService, on
// each kernel, measured against the physical limit of the same run (a small
// request and reply over a UNIX packet socket, what every call to a kernel
// crosses):
//   orletsim   `orletsim plug` until the saved levels have reached the
//              simulated device (its "record received")
//   orlethost  the device's uevents on umockdev's test bed until the saved
//              levels are on the card's controls (the test control plugin)
// Each over 30 arrivals: the median, and the median in round trips.
#include "BareRoundTrip.h"
#include "HostBed.h"
#include "OrletSimFixture.h"
#include "ServiceProcess.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kArrivals = 30;
const char* const kSaved =
    "<key>Input Gain</key><integer>30</integer><key>Output Volume</key><integer>-56</integer>"
    "<key>Monitor Mix</key><integer>-656</integer>";

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double PacketRoundTrip() {
  BareRoundTrip packet(16, 16);
  std::vector<double> samples;
  for (int i = 0; i < 2000; ++i) {
    const auto start = Clock::now();
    packet.Once();
    samples.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  return Median(samples);
}

void Report(benchmark::State& state, const std::vector<double>& arrivals) {
  const double median = Median(arrivals);
  const double roundTrip = PacketRoundTrip();
  state.counters["median_us"] = median * 1e6;
  state.counters["packet_round_trip_us"] = roundTrip * 1e6;
  state.counters["round_trips"] = median / roundTrip;
}

void BM_PlugToLevelsOnOrletsim(benchmark::State& state) {
  OrletSim sim;
  ServiceRoot root;
  root.WriteSharedPrefs(kSaved);
  ServiceProcess service(root);
  std::vector<double> arrivals;
  for (auto _ : state) {
    for (int i = 0; i < kArrivals; ++i) {
      const auto start = Clock::now();
      const uint32_t id = sim.Plug();
      WaitFor([&] { return sim.Show(id)["levels"] == nlohmann::json::array({30, -56, -656}); },
              std::chrono::seconds(10), std::chrono::milliseconds(0));
      arrivals.push_back(std::chrono::duration<double>(Clock::now() - start).count());
      state.PauseTiming();
      sim.Unplug(id);
      WaitFor([&] { return service.Threads() == 1; });
      state.ResumeTiming();
    }
  }
  Report(state, arrivals);
}
BENCHMARK(BM_PlugToLevelsOnOrletsim)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlugToLevelsOnOrlethost(benchmark::State& state) {
  HostBed bed;
  bed.StartKernel();
  ServiceRoot root;
  root.WriteSharedPrefs(kSaved);
  ServiceProcess service(root);
  const std::array<long, 3> saved = {120, 266, 116};  // the card's raw values of the saved levels
  std::vector<double> arrivals;
  for (auto _ : state) {
    for (int i = 0; i < kArrivals; ++i) {
      const auto start = Clock::now();
      bed.Plug();
      WaitFor([&] { return bed.Controls() == saved; }, std::chrono::seconds(10), std::chrono::milliseconds(0));
      arrivals.push_back(std::chrono::duration<double>(Clock::now() - start).count());
      state.PauseTiming();
      bed.Unplug();
      WaitFor([&] { return service.Threads() == 1; });
      bed.SetControls({0, 0, 0});
      state.ResumeTiming();
    }
  }
  Report(state, arrivals);
}
BENCHMARK(BM_PlugToLevelsOnOrlethost)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// Under umockdev's preload, as the Host tests run (tests/Host/main.cpp).
int main(int argc, char** argv) {
  RunUnderUmockdev(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
