// The driver library's costs against the limits measured in the same run:
//   BM_GetPropertyAgainstBareRoundTrip  counter "ratio" (goal at most 1.5)
//   BM_LevelTickCpuShare                counter "pane_share_pct" at 10 Hz (goal under 0.1)
//   BM_ListenerDrainAgainstCopy         counter "ratio": drain time per byte / memcpy time per byte
#include "BareRoundTrip.h"
#include "CorvaneUsbOrletPreferences.h"
#include "CorvaneUsbOrletUserClient.h"
#include "OrletSimFixture.h"

#include <benchmark/benchmark.h>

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

// A user-client call of one scalar in and one out, as the kernel's frames
// carry it: request (length, op, connection, selector, form, count, one
// 64-bit scalar, empty structure, two capacities), reply (length, status,
// count, one 64-bit scalar, empty structure).
constexpr size_t kCallRequestBytes = 4 + 4 + 4 + 4 + 1 + 4 + 8 + 4 + 4 + 4;
constexpr size_t kCallReplyBytes = 4 + 4 + 4 + 8 + 4;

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

double CpuSeconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// CPU seconds a process has used (user + system), from /proc.
double ProcessCpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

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
// time from the gate to ListenForData's return, less the same with an empty
// queue (set-up and the end entry), is the drain time of the entries.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  Clock::time_point opened, ended;
};
Gate* gGate = nullptr;

void* GatedListener(void* userClient) {
  {
    std::unique_lock<std::mutex> lock(gGate->mutex);
    gGate->changed.wait(lock, [] { return gGate->open; });
  }
  void* result = ListenForData(userClient);
  gGate->ended = Clock::now();
  return result;
}

// Seconds from opening the gate to the listener's end, with `entries`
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
    gate.opened = Clock::now();
  }
  gate.changed.notify_all();
  client.Disconnect();  // joins the listener, which ends on the end entry
  gGate = nullptr;
  return std::chrono::duration<double>(gate.ended - gate.opened).count();
}

void BM_ListenerDrainAgainstCopy(benchmark::State& state) {
  Connected c;
  if (!c.ok) return state.SkipWithError("no connection");
  c.client->Disconnect();
  const int entries = static_cast<int>(state.range(0));
  std::vector<char> from(static_cast<size_t>(entries) * 72, 'x'), to(from.size());
  double drain = 0, copy = 0;
  for (auto _ : state) {
    const double full = TimedDrain(c.sim, c.device, *c.client, entries);
    const double empty = TimedDrain(c.sim, c.device, *c.client, 0);
    if (full < 0 || empty < 0) return state.SkipWithError("no connection");
    drain += full - empty;
    const auto t0 = Clock::now();
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::ClobberMemory();
    copy += std::chrono::duration<double>(Clock::now() - t0).count();
  }
  const double n = static_cast<double>(state.iterations());
  const double bytes = static_cast<double>(from.size());
  state.counters["drain_MBps"] = bytes * n / drain / 1e6;
  state.counters["copy_MBps"] = bytes * n / copy / 1e6;
  state.counters["drain_ns_per_entry"] = drain / n / entries * 1e9;
  state.counters["ratio"] = drain / copy;
}
// As many entries as the driver's queue holds at once.
BENCHMARK(BM_ListenerDrainAgainstCopy)->Arg(800)->Iterations(10)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
