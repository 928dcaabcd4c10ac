// A registry property read against the physical limit measured in the same
// run: a bare round trip of the same sizes over a UNIX packet socket to an
// echoing thread. Reported as the counter "ratio" (goal: at most 1.5).
#include <IOKit/IOKitLib.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "OrletSimFixture.h"

namespace {

// Sizes of the property read on the wire: the request frame (length, opcode,
// handle, key "idVendor") and the reply frame (length, status, present flag,
// tagged 32-bit number).
constexpr size_t kRequestBytes = 4 + 4 + 4 + 4 + 8;
constexpr size_t kReplyBytes = 4 + 4 + 1 + 1 + 4;

class Echo {
 public:
  Echo() {
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds_) < 0) std::abort();
    thread_ = std::thread([fd = fds_[1]] {
      char buf[256];
      char reply[kReplyBytes] = {};
      while (recv(fd, buf, sizeof buf, 0) > 0)
        if (send(fd, reply, sizeof reply, MSG_NOSIGNAL) < 0) break;
    });
  }
  ~Echo() {
    shutdown(fds_[0], SHUT_RDWR);
    thread_.join();
    close(fds_[0]);
    close(fds_[1]);
  }
  void RoundTrip() {
    char req[kRequestBytes] = {};
    char buf[256];
    if (send(fds_[0], req, sizeof req, MSG_NOSIGNAL) < 0 || recv(fds_[0], buf, sizeof buf, 0) <= 0) std::abort();
  }

 private:
  int fds_[2];
  std::thread thread_;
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

}  // namespace

BENCHMARK_MAIN();
