// The driver library's costs against the limits measured in the same run:
//   BM_GetPropertyAgainstBareRoundTrip  counter "ratio" (goal at most 1.5)
//   BM_LevelTickCpuShare                counter "pane_share_pct" at 10 Hz (goal under 0.1)
//   BM_ListenerDrainAgainstCopy         counter "ratio": drain time per byte / memcpy time per byte
//   BM_DisconnectWithWaitingListener    counter "disconnect_ms" (goal about 100 ms at most)
#include "BareRoundTrip.h"
#include "CpuTime.h"
#include "CorvaneUsbOrletPreferences.h"
#include "CorvaneUsbOrletUserClient.h"
#include "OrletSimFixture.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kProvider = "CorvaneUsbOrletUserClientDevice";

void* ReturnAtOnce(void*) { return nullptr; }

struct Connected {
  OrletSim sim;
  uint32_t device = sim.Plug();
  std::shared_ptr<CorvaneUsbOrletPreferences> model = std::make_shared<CorvaneUsbOrletPreferences>(false);
  std::unique_ptr<CorvaneUsbOrletUserClient> client = CorvaneUsbOrletUserClient::initWithPreferences(model);
  bool ok = client && client->Connect(kProvider, ReturnAtOnce) == kIOReturnSuccess;
  ~Connected() {
    if (client) client->Disconnect();
  }
};

void BM_GetPropertyAgainstBareRoundTrip(benchmark::State& state) {
  Connected c;
  if (!c.ok) return state.SkipWithError("no connection");
  BareRoundTrip bare(kCallRequestBytes, kCallReplyBytes);
  Clock::duration property{}, limit{}, platform{};
  for (auto _ : state) {
    UInt32 rate = 1;
    const auto t0 = Clock::now();
    const IOReturn result = c.client->GetProperty(1005, &rate);
    const auto t1 = Clock::now();
    bare.Once();
    const auto t2 = Clock::now();
    // The same call made straight on the platform, to tell the library's
    // share of the time from the platform's and the kernel's.
    const uint64_t in = 1005;
    uint64_t out = 0;
    uint32_t outCount = 1;
    const kern_return_t raw =
        IOConnectCallScalarMethod(c.client->GetConnection(), 2, &in, 1, &out, &outCount);
    const auto t3 = Clock::now();
    if (result != kIOReturnSuccess || raw != KERN_SUCCESS) return state.SkipWithError("GetProperty failed");
    property += t1 - t0;
    limit += t2 - t1;
    platform += t3 - t2;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["property_us"] = std::chrono::duration<double, std::micro>(property).count() / n;
  state.counters["bare_us"] = std::chrono::duration<double, std::micro>(limit).count() / n;
  state.counters["platform_us"] = std::chrono::duration<double, std::micro>(platform).count() / n;
  state.counters["ratio"] = std::chrono::duration<double>(property) / std::chrono::duration<double>(limit);
  state.counters["ratio_to_platform"] =
      std::chrono::duration<double>(property) / std::chrono::duration<double>(platform);
}
BENCHMARK(BM_GetPropertyAgainstBareRoundTrip)->MinTime(2.0)->UseRealTime();

// The pane's level tick: three property reads through the model. Its CPU
// cost per tick, times 10 ticks a second, is the share of one core it takes.
void BM_LevelTickCpuShare(benchmark::State& state) {
  Connected c;
  if (!c.ok) return state.SkipWithError("no connection");
  const double paneStart = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
  const double kernelStart = ProcessCpuSeconds(c.sim.Pid());
  for (auto _ : state) {
    UInt32 levels[3];
    bool ok = true;
    for (int i = 0; i < 3; ++i) ok &= c.model->GetProperty(*c.client, 1002 + i, &levels[i]);
    if (!ok) return state.SkipWithError("level read failed");
    benchmark::DoNotOptimize(levels);
  }
  const double n = static_cast<double>(state.iterations());
  const double pane = (CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - paneStart) / n;
  const double kernel = (ProcessCpuSeconds(c.sim.Pid()) - kernelStart) / n;
  state.counters["pane_cpu_us_per_tick"] = pane * 1e6;
  state.counters["pane_share_pct"] = pane * 10 * 100;
  state.counters["with_kernel_share_pct"] = (pane + kernel) * 10 * 100;
}
BENCHMARK(BM_LevelTickCpuShare)->MinTime(2.0)->UseRealTime();

// The listener drains a queue that the driver filled before the listener
// started. A routine held at a gate lets the entries pile up first; the
// time of ListenForData on its thread, less the same with only the end entry
// queued (set-up, the end entry, clean-up), is the drain time of the entries.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  Clock::time_point started, ended;
};
Gate* gGate = nullptr;

void* GatedListener(void* userClient) {
  {
    std::unique_lock<std::mutex> lock(gGate->mutex);
    gGate->changed.wait(lock, [] { return gGate->open; });
  }
  // Timed on the listener's own thread, so the wake-up from the gate is not
  // part of it.
  gGate->started = Clock::now();
  void* result = ListenForData(userClient);
  gGate->ended = Clock::now();
  return result;
}

// Seconds ListenForData ran, with `entries`
// 72-byte entries and then the end entry queued before.
double TimedDrain(OrletSim& sim, uint32_t device, CorvaneUsbOrletUserClient& client, int entries) {
  Gate gate;
  gGate = &gate;
  if (client.Connect(kProvider, GatedListener) != kIOReturnSuccess) return -1;
  const std::string id = std::to_string(device);
  for (int i = 0; i < entries; ++i) sim.Command({"post", id, "2", std::to_string(i)});
  sim.Command({"post", id, "1"});
  {
    std::lock_guard<std::mutex> lock(gate.mutex);
    gate.open = true;
  }
  gate.changed.notify_all();
  client.Disconnect();  // joins the listener, which ends on the end entry
  gGate = nullptr;
  return std::chrono::duration<double>(gate.ended - gate.started).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

void BM_ListenerDrainAgainstCopy(benchmark::State& state) {
  Connected c;
  if (!c.ok) return state.SkipWithError("no connection");
  c.client->Disconnect();
  const int entries = static_cast<int>(state.range(0));
  std::vector<char> from(static_cast<size_t>(entries) * 72, 'x'), to(from.size());
  // Medians: the set-up's round trips vary more under load than the drain
  // takes, so the mean of differences would be noise.
  std::vector<double> full, empty, copy;
  for (auto _ : state) {
    full.push_back(TimedDrain(c.sim, c.device, *c.client, entries));
    empty.push_back(TimedDrain(c.sim, c.device, *c.client, 0));
    if (full.back() < 0 || empty.back() < 0) return state.SkipWithError("no connection");
    const auto t0 = Clock::now();
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::ClobberMemory();
    copy.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
  }
  const double drain = Median(full) - Median(empty);
  const double bytes = static_cast<double>(from.size());
  state.counters["setup_and_end_us"] = Median(empty) * 1e6;
  state.counters["drain_us"] = drain * 1e6;
  state.counters["drain_MBps"] = bytes / drain / 1e6;
  state.counters["copy_MBps"] = bytes / Median(copy) / 1e6;
  state.counters["drain_ns_per_entry"] = drain / entries * 1e9;
  state.counters["ratio"] = drain / Median(copy);
}
// As many entries as the driver's queue holds at once.
BENCHMARK(BM_ListenerDrainAgainstCopy)->Arg(800)->Iterations(40)->UseRealTime();

// Teardown with a listener waiting on an empty queue: Disconnect asks the
// driver for the end entry, joins the listener, closes (goal: about 100 ms
// at most; counter "disconnect_ms").
void BM_DisconnectWithWaitingListener(benchmark::State& state) {
  Connected c;
  if (!c.ok) return state.SkipWithError("no connection");
  c.client->Disconnect();
  double total = 0, worst = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (c.client->Connect(kProvider, ListenForData) != kIOReturnSuccess) {
      return state.SkipWithError("no connection");
    }
    // Until the listener has mapped its queue and waits on it.
    for (int i = 0; i < 1000; ++i) {
      const nlohmann::json shown = c.sim.Show(c.device);
      if (!shown["connections"].empty() && shown["connections"][0]["queueMapped"].get<bool>()) break;
    }
    state.ResumeTiming();
    const auto t0 = Clock::now();
    c.client->Disconnect();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    total += ms;
    worst = std::max(worst, ms);
  }
  state.counters["disconnect_ms"] = total / static_cast<double>(state.iterations());
  state.counters["worst_ms"] = worst;
}
BENCHMARK(BM_DisconnectWithWaitingListener)->Iterations(200)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
