// The time from `orletsim plug` to DeviceAdded in a running monitor, in
// bare round trips measured in the same run (counter "round_trips", goal at
// most 3). The plug command's own round trip is part of the time.
#include "BareRoundTrip.h"
#include "CorvaneShDrOrletUsbDeviceEntry.h"
#include "CorvaneUsbDeviceMonitor.h"
#include "OrletSimFixture.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

class StoppingObserver : public PDeviceObserver {
 public:
  void DeviceAdded(CorvaneShDrOrletUsbDeviceEntry*) override {
    fArrived = Clock::now();
    ++fCount;
    CFRunLoopStop(CFRunLoopGetCurrent());
  }
  Clock::time_point fArrived;
  int fCount = 0;
};

void BM_PlugToDeviceAdded(benchmark::State& state) {
  OrletSim sim;
  StoppingObserver observer;
  CorvaneUsbDeviceMonitor monitor(&observer);
  if (!monitor.Start()) return state.SkipWithError("monitor did not start");
  // A plug request carries its arguments; the reply the new id.
  BareRoundTrip bare(64, 16);
  Clock::duration arrival{}, limit{}, command{};
  for (auto _ : state) {
    const int before = observer.fCount;
    const auto t0 = Clock::now();
    const uint32_t id = sim.Plug();
    command += Clock::now() - t0;
    if (observer.fCount == before) CFRunLoopRunInMode(kCFRunLoopDefaultMode, 5.0, false);
    if (observer.fCount != before + 1) return state.SkipWithError("no arrival");
    arrival += observer.fArrived - t0;
    const auto t1 = Clock::now();
    bare.Once();
    limit += Clock::now() - t1;
    state.PauseTiming();
    sim.Unplug(id);
    state.ResumeTiming();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["arrival_us"] = std::chrono::duration<double, std::micro>(arrival).count() / n;
  state.counters["plug_command_us"] = std::chrono::duration<double, std::micro>(command).count() / n;
  state.counters["bare_us"] = std::chrono::duration<double, std::micro>(limit).count() / n;
  state.counters["round_trips"] = std::chrono::duration<double>(arrival) / std::chrono::duration<double>(limit);
}
BENCHMARK(BM_PlugToDeviceAdded)->MinTime(2.0)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
