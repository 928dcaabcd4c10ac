// ConfigService under hostile shared files and under load.
#include "OrletSimFixture.h"
#include "ServiceProcess.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

#if defined(__SANITIZE_ADDRESS__)
// GCC defines the macro tested above, while Clang answers through __has_feature. That test is
// nested because a compiler without __has_feature could not parse the call in the same condition.
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

int CountCalls(const json& shown, unsigned method) {
  int count = 0;
  for (const auto& call : shown.at("calls")) count += call.at("method") == method ? 1 : 0;
  return count;
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// The body goes in unescaped, so a case can pass any markup it likes as the content of the plist
// element.
std::string Plist(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n" + body + "\n</plist>\n";
}

struct HostileFile {
  const char* name;
  // Returns void because the ASSERT_ macros need it; a failed one leaves only this function, and
  // the test goes on with the case.
  std::function<void(const ServiceRoot&)> make;
  json levels;  // what the service pushes
};

// The order is input gain, output volume, monitor mix. The files below name the mix before the
// volume, so their numbers do not line up with these arrays.
const json kDefaults = json::array({0, 0, -656});

std::vector<HostileFile> HostileFiles() {
  return {
      {"fifo", [](const ServiceRoot& r) { ASSERT_EQ(::mkfifo(r.SharedPrefsPath().c_str(), 0666), 0); }, kDefaults},
      {"symlink to /dev/zero",
       [](const ServiceRoot& r) { ASSERT_EQ(::symlink("/dev/zero", r.SharedPrefsPath().c_str()), 0); }, kDefaults},
      {"symlink to a good file",
       [](const ServiceRoot& r) {
         // The target is valid and holds 9 for each level, so expecting the defaults shows that
         // the link itself is refused, not the content.
         const std::string elsewhere = r.Path() + "/elsewhere.plist";
         WriteText(elsewhere, Plist("<dict><key>Input Gain</key><integer>9</integer>"
                                    "<key>Monitor Mix</key><integer>9</integer>"
                                    "<key>Output Volume</key><integer>9</integer></dict>"));
         ASSERT_EQ(::symlink(elsewhere.c_str(), r.SharedPrefsPath().c_str()), 0);
       },
       kDefaults},
      {"100 MiB file",
       [](const ServiceRoot& r) {
         const int fd = ::open(r.SharedPrefsPath().c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0666);
         ASSERT_GE(fd, 0);
         // Extends the empty file to 104,857,600 bytes without writing any data, so the case stays
         // quick and needs hardly any disk space.
         ASSERT_EQ(::ftruncate(fd, 100L << 20), 0);
         ::close(fd);
       },
       kDefaults},
      {"100,000-deep nesting",
       [](const ServiceRoot& r) {
         // About 1.5 MB of well-formed text; the depth is the danger here, as a parser that
         // recurses per element could run out of stack.
         std::string body;
         for (int i = 0; i < 100000; ++i) body += "<array>";
         for (int i = 0; i < 100000; ++i) body += "</array>";
         WriteText(r.SharedPrefsPath(), Plist(body));
       },
       kDefaults},
      {"entity bomb",
       [](const ServiceRoot& r) {
         std::string text = "<?xml version=\"1.0\"?>\n<!DOCTYPE plist [\n<!ENTITY a \"aaaaaaaaaa\">\n";
         // Each entity holds ten references to the one before: a is 10 characters, b is 100, and
         // k, the eleventh, would expand to 10^11 characters from a file of well under a kilobyte.
         for (char c = 'b'; c <= 'k'; ++c) {
           const char previous = static_cast<char>(c - 1);
           text += std::string("<!ENTITY ") + c + " \"";
           for (int i = 0; i < 10; ++i) text += std::string("&") + previous + ";";
           text += "\">\n";
         }
         text += "]>\n<plist version=\"1.0\"><dict><key>Input Gain</key><string>&k;</string></dict></plist>\n";
         WriteText(r.SharedPrefsPath(), text);
       },
       kDefaults},
      {"levels of the wrong type",
       [](const ServiceRoot& r) {
         WriteText(r.SharedPrefsPath(), Plist("<dict><key>Input Gain</key><string>loud</string>"
                                              "<key>Monitor Mix</key><true/>"
                                              "<key>Output Volume</key><real>1.5</real></dict>"));
       },
       kDefaults},
      {"input gain out of range",
       [](const ServiceRoot& r) {
         // The mix and the volume are valid here, yet neither is expected in the push: a bad gain
         // leaves all three levels at their defaults.
         WriteText(r.SharedPrefsPath(), Plist("<dict><key>Input Gain</key><integer>70000</integer>"
                                              "<key>Monitor Mix</key><integer>1</integer>"
                                              "<key>Output Volume</key><integer>1</integer></dict>"));
       },
       kDefaults},
      {"monitor mix out of range stops the reading",
       [](const ServiceRoot& r) {
         // The gain 5 is kept, the mix falls back to -656, and the valid volume 6 is not taken
         // because it is read after the mix.
         WriteText(r.SharedPrefsPath(), Plist("<dict><key>Input Gain</key><integer>5</integer>"
                                              "<key>Monitor Mix</key><integer>-40000</integer>"
                                              "<key>Output Volume</key><integer>6</integer></dict>"));
       },
       json::array({5, 0, -656})},
      {"output volume of the wrong type",
       [](const ServiceRoot& r) {
         // The volume is read last, so the gain 5 and the mix 7 before it both survive and only
         // the volume falls back to 0.
         WriteText(r.SharedPrefsPath(), Plist("<dict><key>Input Gain</key><integer>5</integer>"
                                              "<key>Monitor Mix</key><integer>7</integer>"
                                              "<key>Output Volume</key><data>AAE=</data></dict>"));
       },
       json::array({5, 0, 7})},
      {"root is an array",
       [](const ServiceRoot& r) { WriteText(r.SharedPrefsPath(), Plist("<array><integer>1</integer></array>")); },
       kDefaults},
      {"truncated document",
       [](const ServiceRoot& r) {
         // The gain 5 is complete before the cut, so expecting the defaults shows that nothing is
         // used from a document that fails to parse.
         WriteText(r.SharedPrefsPath(), "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict><key>Input Gain</key>"
                                        "<integer>5</integer><key>Monitor");
       },
       kDefaults},
  };
}

// Each case gets a fresh root, device and service, while the simulated kernel is shared. The
// bounded wait catches a hang, and the zero status from Interrupt shows that the service was still
// able to end in order.
TEST(ConfigServiceHostileFiles, NeverHangOrCrashAndPushTheLevelsItHas) {
  OrletSim sim;
  for (const HostileFile& file : HostileFiles()) {
    SCOPED_TRACE(file.name);
    ServiceRoot root;
    root.MakeSharedPrefsFolder();
    file.make(root);
    const uint32_t id = sim.Plug();
    // Index 1 is the output volume. Every case expects 0 there, so a 99 left in place means that
    // no levels arrived.
    sim.Command({"set-level", std::to_string(id), "1", "99"});  // so the push shows
    ServiceProcess service(root);
    EXPECT_TRUE(WaitFor([&] { return CountCalls(sim.Show(id), 1002) == 1; }, 10s)) << service.Output();
    EXPECT_EQ(sim.Show(id)["levels"], file.levels);
    EXPECT_EQ(service.Interrupt(), 0);
    sim.Unplug(id);
  }
}

struct Usage {
  int threads;
  int descriptors;
  long residentKiB;
};

Usage Measure(const ServiceProcess& service) {
  return {service.Threads(), service.Descriptors(), service.ResidentKiB()};
}

// Compares the service's resources after 100 and after 1000 plug cycles, then checks that it
// sleeps while no device is present.
TEST(ConfigServiceLoad, ThousandPlugCyclesGrowNothing) {
  OrletSim sim;
  ServiceRoot root;
  root.WriteSharedPrefs("<key>Input Gain</key><integer>1</integer><key>Monitor Mix</key><integer>2</integer>"
                        "<key>Output Volume</key><integer>3</integer>");
  ServiceProcess service(root);
  // Gain 1, volume 3, mix 2: the file's values in the order the device shows them.
  const json levels = json::array({1, 3, 2});
  Usage warm{};
  for (int cycle = 1; cycle <= 1000; ++cycle) {
    const uint32_t id = sim.Plug();
    ASSERT_TRUE(WaitFor([&] { return sim.Show(id)["levels"] == levels; }, 10s)) << "cycle " << cycle;
    sim.Unplug(id);
    // Waits until the listener's thread has ended, so that cycles do not overlap and both
    // measurements see the service in the same idle state.
    ASSERT_TRUE(WaitFor([&] { return service.Threads() == 1; }, 10s)) << "cycle " << cycle;
    // The baseline is taken after 100 cycles, not at the start, so that one-time allocations and
    // caches do not count as growth.
    if (cycle == 100) warm = Measure(service);
  }
  const Usage end = Measure(service);
  std::printf("after 100 cycles: %d threads, %d descriptors, %ld KiB resident\n", warm.threads,
              warm.descriptors, warm.residentKiB);
  std::printf("after 1000 cycles: %d threads, %d descriptors, %ld KiB resident\n", end.threads,
              end.descriptors, end.residentKiB);
  EXPECT_EQ(end.threads, warm.threads);
  EXPECT_EQ(end.descriptors, warm.descriptors);
  // Sanitizer builds keep freed memory in quarantine, so memory is judged in
  // the normal build only.
  if (!kSanitized) {
    // Spread over the 900 cycles between the measurements, 256 KiB is about 290 bytes a cycle, so
    // even a small steady leak goes over the limit.
    EXPECT_LT(end.residentKiB - warm.residentKiB, 256) << "resident memory grew";
  }

  // No busy loop while no device is present: no CPU time and no wake-up.
  const double cpu = service.CpuSeconds();
  // A thread that wakes and blocks again adds a voluntary switch, which shows wake-ups too short
  // to register as CPU time.
  const long switches = service.VoluntarySwitches();
  // This second is what is measured: the idle service must not run in it.
  std::this_thread::sleep_for(1s);
  // Allows 2% of the one second slept, while the switch count below must not change at all.
  EXPECT_LT(service.CpuSeconds() - cpu, 0.02);
  EXPECT_EQ(service.VoluntarySwitches() - switches, 0);
  EXPECT_EQ(service.Interrupt(), 0);
}

}  // namespace
