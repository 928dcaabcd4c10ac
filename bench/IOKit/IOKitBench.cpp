// A registry property read against the physical limit measured in the same
// run: a bare round trip of the same sizes over a UNIX packet socket to an
// echoing process. Reported as the counter "ratio" (goal: at most 1.5).
// Also the latency of an arrival notification, in such round trips.
#include <IOKit/IOKitLib.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "OrletSimFixture.h"

namespace {

// Sizes of the property read on the wire: the request frame (length, opcode,
// handle, key "idVendor") and the reply frame (length, status, present flag,
// tagged 32-bit number).
constexpr size_t kRequestBytes = 4 + 4 + 4 + 4 + 8;
constexpr size_t kReplyBytes = 4 + 4 + 1 + 1 + 4;

// The echo runs in a child process, as the kernel does, so both round trips
// cross the same process boundary.
class Echo {
 public:
  Echo() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) < 0) std::abort();
    fChild = fork();
    if (fChild < 0) std::abort();
    if (fChild == 0) {
      close(fds[0]);
      char buf[256];
      char reply[kReplyBytes] = {};
      while (recv(fds[1], buf, sizeof buf, 0) > 0)
        if (send(fds[1], reply, sizeof reply, MSG_NOSIGNAL) < 0) break;
      _exit(0);
    }
    close(fds[1]);
    fFd = fds[0];
  }
  ~Echo() {
    close(fFd);
    int status;
    waitpid(fChild, &status, 0);
  }
  void RoundTrip() {
    char req[kRequestBytes] = {};
    char buf[256];
    if (send(fFd, req, sizeof req, MSG_NOSIGNAL) < 0 || recv(fFd, buf, sizeof buf, 0) <= 0) std::abort();
  }

 private:
  int fFd = -1;
  pid_t fChild = -1;
};

io_service_t FirstDevice() {
  io_iterator_t it = 0;
  IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching("IOUSBDevice"), &it);
  io_service_t s = IOIteratorNext(it);
  IOObjectRelease(it);
  return s;
}

void BM_PropertyReadAgainstBareRoundTrip(benchmark::State& state) {
  OrletSim sim;
  sim.Plug();
  io_service_t dev = FirstDevice();
  Echo echo;
  CFStringRef key = CFSTR("idVendor");
  using Clock = std::chrono::steady_clock;
  Clock::duration property{}, bare{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    CFOwned<CFTypeRef> v = IORegistryEntryCreateCFProperty(dev, key, kCFAllocatorDefault, 0);
    auto t1 = Clock::now();
    echo.RoundTrip();
    auto t2 = Clock::now();
    if (!v) state.SkipWithError("no idVendor");
    property += t1 - t0;
    bare += t2 - t1;
  }
  double n = static_cast<double>(state.iterations());
  state.counters["property_us"] = std::chrono::duration<double, std::micro>(property).count() / n;
  state.counters["bare_us"] = std::chrono::duration<double, std::micro>(bare).count() / n;
  state.counters["ratio"] =
      std::chrono::duration<double>(property).count() / std::chrono::duration<double>(bare).count();
  IOObjectRelease(dev);
}
BENCHMARK(BM_PropertyReadAgainstBareRoundTrip)->MinTime(2.0)->UseRealTime();

struct Arrival {
  std::chrono::steady_clock::time_point at;
  bool seen = false;
};

void Arrived(void* refcon, io_iterator_t it) {
  auto* a = static_cast<Arrival*>(refcon);
  a->at = std::chrono::steady_clock::now();
  a->seen = true;
  while (io_object_t o = IOIteratorNext(it)) IOObjectRelease(o);
}

// From a `plug` command to the first-match callback on a run loop, in bare
// round trips (the plug command itself is one of them).
void BM_PlugToFirstMatchInRoundTrips(benchmark::State& state) {
  OrletSim sim;
  Echo echo;
  IONotificationPortRef port = IONotificationPortCreate(kIOMasterPortDefault);
  CFRunLoopAddSource(CFRunLoopGetCurrent(), IONotificationPortGetRunLoopSource(port), kCFRunLoopDefaultMode);
  Arrival arrival;
  io_iterator_t it = 0;
  IOServiceAddMatchingNotification(port, kIOFirstMatchNotification, IOServiceMatching("IOUSBDevice"), Arrived,
                                   &arrival, &it);
  Arrived(&arrival, it);  // drain: arms the notification
  using Clock = std::chrono::steady_clock;
  Clock::duration arrivals{}, bare{}, command{};
  for (auto _ : state) {
    arrival.seen = false;
    auto t0 = Clock::now();
    sim.Plug();
    command += Clock::now() - t0;
    while (!arrival.seen) CFRunLoopRunInMode(kCFRunLoopDefaultMode, 5.0, true);
    arrivals += arrival.at - t0;
    auto t1 = Clock::now();
    echo.RoundTrip();
    bare += Clock::now() - t1;
  }
  state.counters["command_round_trips"] =
      std::chrono::duration<double>(command).count() / std::chrono::duration<double>(bare).count();
  state.counters["round_trips"] =
      std::chrono::duration<double>(arrivals).count() / std::chrono::duration<double>(bare).count();
  IONotificationPortDestroy(port);
  IOObjectRelease(it);
}
BENCHMARK(BM_PlugToFirstMatchInRoundTrips)->Iterations(2000)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
