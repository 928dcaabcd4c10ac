// ConfigService end to end: the real program against a real simulated kernel
// and a real shared preferences file in a private root.
#include "EnvGuard.h"
#include "OrletSimFixture.h"
#include "ServiceProcess.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <cstdlib>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

const json kDefaultLevels = json::array({0, 0, -656});

std::string Levels(int gain, int volume, int mix) {
  return "<key>Input Gain</key><integer>" + std::to_string(gain) +
         "</integer><key>Output Volume</key><integer>" + std::to_string(volume) +
         "</integer><key>Monitor Mix</key><integer>" + std::to_string(mix) + "</integer>";
}

int CountCalls(const json& shown, unsigned method) {
  int count = 0;
  for (const auto& call : shown.at("calls")) count += call.at("method") == method ? 1 : 0;
  return count;
}

// The listener has set up its queue: the connection has its mapping and port.
bool ListenerReady(const json& shown) {
  for (const auto& c : shown.at("connections")) {
    if (c.at("alive").get<bool>() && c.at("queueMapped").get<bool>() && c.at("notificationPort").get<bool>()) return true;
  }
  return false;
}

int OpenConnections(const json& shown) {
  int count = 0;
  for (const auto& c : shown.at("connections")) count += c.at("alive").get<bool>() ? 1 : 0;
  return count;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Holds the kernel and the root of one test.
class ConfigServiceTest : public ::testing::Test {
 protected:
  OrletSim sim;
  ServiceRoot root;

  bool LevelsArrive(uint32_t id, const json& levels) {
    return WaitFor([&] { return sim.Show(id)["levels"] == levels && CountCalls(sim.Show(id), 1002) > 0; });
  }
};

TEST(ConfigServiceVersion, VersionFlagPrintsVersionAndTouchesNoDevice) {
  for (const char* flag : {"-v", "-V"}) {
    SCOPED_TRACE(flag);
    OrletSim sim;
    const uint32_t id = sim.Plug();
    ServiceRoot root;
    ServiceProcess service(root, {flag});
    ASSERT_EQ(service.Wait(), 0);
    EXPECT_EQ(service.Output(), "1.8.2\n");
    const json shown = sim.Show(id);
    EXPECT_TRUE(shown["connections"].empty());
    EXPECT_TRUE(shown["calls"].empty());
    for (const auto& node : shown["refs"]) EXPECT_TRUE(node["clients"].empty()) << node;
  }
}

TEST_F(ConfigServiceTest, OnlyAnExactFirstVersionFlagStopsTheService) {
  root.WriteSharedPrefs(Levels(3, -16, -32));
  const uint32_t id = sim.Plug();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-version"}, {"start", "-v"}, {"-vV"}}) {
    SCOPED_TRACE(args.front());
    ServiceProcess service(root, args);
    EXPECT_TRUE(LevelsArrive(id, json::array({3, -16, -32})));
    EXPECT_EQ(service.Interrupt(), 0);
    EXPECT_EQ(service.Output().find("1.8.2"), std::string::npos);
    sim.Command({"set-level", std::to_string(id), "0", "0"});
  }
}

TEST_F(ConfigServiceTest, PresentPrimaryDeviceGetsExactlyTheFilesLevels) {
  root.WriteSharedPrefs(Levels(24, -160, -480));
  const std::string before = ReadFile(root.SharedPrefsPath());
  const uint32_t id = sim.Plug();  // present before the service starts
  ServiceProcess service(root);
  ASSERT_TRUE(LevelsArrive(id, json::array({24, -160, -480})));
  const json shown = sim.Show(id);
  EXPECT_EQ(CountCalls(shown, 1002), 1);
  EXPECT_EQ(CountCalls(shown, 0), 1);  // one Open
  EXPECT_EQ(OpenConnections(shown), 1);
  EXPECT_EQ(shown["reenumerations"], 0);
  for (const auto& call : shown["calls"]) EXPECT_EQ(call["form"], 32) << call;
  EXPECT_EQ(service.Interrupt(), 0);
  // The service's model is read-only: the file is as it was.
  EXPECT_EQ(ReadFile(root.SharedPrefsPath()), before);
}

TEST_F(ConfigServiceTest, FileWithoutInputGainGivesTheReadOnlyDefaults) {
  for (const std::string& entries :
       {std::string("<key>Output Volume</key><integer>-32</integer><key>Monitor Mix</key><integer>-64</integer>"),
        std::string()}) {
    SCOPED_TRACE(entries);
    root.WriteSharedPrefs(entries);
    const std::string before = ReadFile(root.SharedPrefsPath());
    const uint32_t id = sim.Plug({"--driver", "primary"});
    sim.Command({"set-level", std::to_string(id), "2", "7"});  // so the push is visible
    ServiceProcess service(root);
    EXPECT_TRUE(LevelsArrive(id, kDefaultLevels));
    EXPECT_EQ(service.Interrupt(), 0);
    EXPECT_EQ(ReadFile(root.SharedPrefsPath()), before);
    sim.Unplug(id);
  }
}

TEST_F(ConfigServiceTest, NoFileGivesDefaultsAndCreatesNoFile) {
  const uint32_t id = sim.Plug();
  sim.Command({"set-level", std::to_string(id), "0", "9"});
  ServiceProcess service(root);
  EXPECT_TRUE(LevelsArrive(id, kDefaultLevels));
  EXPECT_EQ(service.Interrupt(), 0);
  struct stat info;
  EXPECT_NE(::stat(root.SharedPrefsPath().c_str(), &info), 0);
}

TEST_F(ConfigServiceTest, AnotherProductIsIgnored) {
  root.WriteSharedPrefs(Levels(1, 2, 3));
  ServiceProcess service(root);
  const uint32_t other = sim.Plug({"--product", "0x1A38", "--driver", "other"});
  const uint32_t orlet = sim.Plug();
  // Arrivals are handled in order: once the Orlet has its levels, the other
  // product has been seen and left alone.
  ASSERT_TRUE(LevelsArrive(orlet, json::array({1, 2, 3})));
  const json shown = sim.Show(other);
  EXPECT_EQ(shown["reenumerations"], 0);
  EXPECT_TRUE(shown["calls"].empty());
  EXPECT_EQ(service.Interrupt(), 0);
}

TEST_F(ConfigServiceTest, OneReenumerationPerProcessWhileLaterPrimaryStillConnects) {
  for (const char* role : {"other", "none"}) {
    SCOPED_TRACE(role);
    OrletSim kernel;
    ServiceRoot serviceRoot;
    serviceRoot.WriteSharedPrefs(Levels(5, 6, 7));
    // Claimed by another driver again after the re-enumeration.
    const uint32_t first = kernel.Plug({"--driver", role, "--after-reenumerate", role});
    ServiceProcess service(serviceRoot);
    ASSERT_TRUE(WaitFor([&] { return kernel.Show(first)["reenumerations"] == 1; }));
    const uint32_t second = kernel.Plug({"--driver", role});
    const uint32_t primary = kernel.Plug();
    ASSERT_TRUE(WaitFor([&] { return kernel.Show(primary)["levels"] == json::array({5, 6, 7}); }));
    EXPECT_EQ(kernel.Show(first)["reenumerations"], 1);
    EXPECT_EQ(kernel.Show(second)["reenumerations"], 0);
    EXPECT_EQ(OpenConnections(kernel.Show(primary)), 1);
    EXPECT_EQ(service.Interrupt(), 0);
  }
}

TEST_F(ConfigServiceTest, ARoleOnTheDeviceNodeItselfDoesNotCount) {
  // Only the device's descendants are asked for the role: a node that says
  // "Primary" of itself, with no driver below it, is re-enumerated.
  root.WriteSharedPrefs(Levels(3, 3, 3));
  const uint32_t id =
      sim.Plug({"--driver", "none", "--node-driver-type", "Primary", "--after-reenumerate", "primary"});
  ServiceProcess service(root);
  ASSERT_TRUE(LevelsArrive(id, json::array({3, 3, 3})));
  EXPECT_EQ(sim.Show(id)["reenumerations"], 1);
  EXPECT_EQ(service.Interrupt(), 0);
}

TEST_F(ConfigServiceTest, ReenumeratedDeviceIsClaimedAndGetsItsLevels) {
  root.WriteSharedPrefs(Levels(24, -160, -480));
  const uint32_t id = sim.Plug({"--driver", "other", "--after-reenumerate", "primary"});
  ServiceProcess service(root);
  ASSERT_TRUE(LevelsArrive(id, json::array({24, -160, -480})));
  const json shown = sim.Show(id);
  EXPECT_EQ(shown["reenumerations"], 1);
  EXPECT_EQ(shown["driver"], "primary");
  EXPECT_EQ(service.Interrupt(), 0);
}

TEST_F(ConfigServiceTest, RefusedUserClientGetsSixAttemptsWithPauses) {
  const uint32_t id = sim.Plug();
  sim.Fault(id, "refuse-open");
  const auto start = std::chrono::steady_clock::now();
  ServiceProcess service(root);
  ASSERT_TRUE(WaitFor([&] { return CountCalls(sim.Show(id), 0) == 6; }));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Five pauses of 250 ms lie between the first attempt and the sixth.
  EXPECT_GE(seconds, 1.2);
  // Past the pause after the sixth attempt and back in its run loop: a
  // seventh attempt would have come before.
  EXPECT_TRUE(WaitFor([&] { return service.WaitingInRunLoop(); }));
  const json shown = sim.Show(id);
  EXPECT_EQ(CountCalls(shown, 0), 6);
  EXPECT_EQ(CountCalls(shown, 1002), 0);
  EXPECT_EQ(OpenConnections(shown), 0);
  EXPECT_EQ(service.Interrupt(), 0);
}

TEST_F(ConfigServiceTest, SecondArrivalReconnectsOnTheSameObjectAndLeaksNothing) {
  root.WriteSharedPrefs(Levels(1, 1, 1));
  ServiceProcess service(root);
  uint32_t id = sim.Plug();
  ASSERT_TRUE(LevelsArrive(id, json::array({1, 1, 1})));
  // The listener sets up its queue on its own thread; count once it has.
  ASSERT_TRUE(WaitFor([&] { return ListenerReady(sim.Show(id)); }));
  const int threads = service.Threads();
  const int descriptors = service.Descriptors();
  EXPECT_EQ(threads, 2);  // the main thread and one listener
  for (int round = 0; round < 3; ++round) {
    sim.Unplug(id);
    id = sim.Plug();
    ASSERT_TRUE(LevelsArrive(id, json::array({1, 1, 1})));
    ASSERT_TRUE(WaitFor([&] { return ListenerReady(sim.Show(id)); }));
    EXPECT_EQ(OpenConnections(sim.Show(id)), 1);
  }
  EXPECT_TRUE(WaitFor([&] { return service.Threads() == threads && service.Descriptors() == descriptors; }))
      << "threads " << service.Threads() << " descriptors " << service.Descriptors();
  EXPECT_EQ(service.Interrupt(), 0);
}

// References the process `client` holds on any registry entry of the device.
uint32_t RefsOnDevice(const json& shown, pid_t client) {
  uint32_t refs = 0;
  for (const auto& node : shown.at("refs")) refs += OrletSim::RefsOf(shown, node.at("entryID"), client);
  return refs;
}

TEST_F(ConfigServiceTest, EveryOrletAmongManyUsbDevicesGetsTheLevelsOnceItsOwn) {
  root.WriteSharedPrefs(Levels(3, -30, -300));
  const json saved = json::array({3, -30, -300});
  // Other USB devices: other vendors, and the Corvane vendor with another product.
  int others = 0;
  auto plugOthers = [&](int count) {
    for (int i = 0; i < count; ++i, ++others) {
      if (others % 5 == 4) {
        sim.Plug({"--product", "0x1A38"});
      } else {
        sim.Plug({"--vendor", std::to_string(0x1000 + others), "--driver", "none"});
      }
    }
  };
  std::vector<uint32_t> orlets;
  // Two Orlets are present at start-up, the others arrive while it runs.
  plugOthers(10);
  orlets.push_back(sim.Plug());
  plugOthers(5);
  orlets.push_back(sim.Plug({"--first-child", "interface"}));
  ServiceProcess service(root);
  for (uint32_t id : orlets) ASSERT_TRUE(LevelsArrive(id, saved)) << id;
  ASSERT_TRUE(WaitFor([&] { return ListenerReady(sim.Show(orlets.back())); }));
  const int descriptors = service.Descriptors();
  for (int i = 0; i < 6; ++i) {
    // What the user sets at an earlier device stays: a later arrival neither
    // pushes to it nor reconnects to it.
    sim.Command({"set-level", std::to_string(orlets.back()), "0", std::to_string(10 + i)});
    plugOthers(i == 5 ? 5 : 6);
    orlets.push_back(sim.Plug());
    ASSERT_TRUE(LevelsArrive(orlets.back(), saved)) << orlets.back();
    ASSERT_TRUE(WaitFor([&] { return ListenerReady(sim.Show(orlets.back())); }));
  }
  ASSERT_EQ(orlets.size(), 8u);
  ASSERT_EQ(others, 50);
  for (size_t i = 0; i < orlets.size(); ++i) {
    SCOPED_TRACE(orlets[i]);
    const json shown = sim.Show(orlets[i]);
    EXPECT_EQ(CountCalls(shown, 1002), 1);  // once per arrival
    EXPECT_EQ(CountCalls(shown, 0), 1);     // one Open
    const bool last = i + 1 == orlets.size();
    EXPECT_EQ(CountCalls(shown, 1), last ? 0 : 1);  // the next arrival closed it
    EXPECT_EQ(OpenConnections(shown), last ? 1 : 0);
    if (i >= 1 && !last) {
      EXPECT_EQ(shown["levels"][0], 10 + static_cast<int>(i) - 1);
    } else {
      EXPECT_EQ(shown["levels"], saved);
    }
    EXPECT_EQ(RefsOnDevice(shown, service.Pid()), 0u);
  }
  EXPECT_EQ(service.Threads(), 2);  // the main thread and the last device's listener
  EXPECT_TRUE(WaitFor([&] { return service.Descriptors() == descriptors; })) << service.Descriptors();
  EXPECT_EQ(service.Interrupt(), 0);
}

TEST_F(ConfigServiceTest, SigintEndsInOrderWhetherIdleOrListening) {
  for (bool listening : {false, true}) {
    SCOPED_TRACE(listening ? "listener waiting" : "idle");
    uint32_t id = 0;
    if (listening) id = sim.Plug();
    ServiceProcess service(root);
    if (listening) {
      ASSERT_TRUE(LevelsArrive(id, kDefaultLevels));
    }
    double seconds = 0;
    EXPECT_EQ(service.Interrupt(5s, &seconds), 0);
    EXPECT_LT(seconds, 2.0);  // about 0.1 s here; generous for sanitizer builds
    if (listening) {
      // The driver saw Close after the listener ended, and the connection went.
      const json shown = sim.Show(id);
      EXPECT_EQ(CountCalls(shown, 1), 1);
      EXPECT_EQ(OpenConnections(shown), 0);
      sim.Unplug(id);
    }
  }
}

TEST_F(ConfigServiceTest, UnplugWhileConnectedLeavesTheServiceReady) {
  root.WriteSharedPrefs(Levels(4, 4, 4));
  ServiceProcess service(root);
  const uint32_t first = sim.Plug();
  ASSERT_TRUE(LevelsArrive(first, json::array({4, 4, 4})));
  sim.Unplug(first);
  EXPECT_TRUE(WaitFor([&] { return service.Threads() == 1; }));  // the listener ended
  EXPECT_TRUE(service.Running());
  const uint32_t second = sim.Plug();
  EXPECT_TRUE(LevelsArrive(second, json::array({4, 4, 4})));
  EXPECT_EQ(service.Interrupt(), 0);
}

TEST_F(ConfigServiceTest, ACorruptQueueNeitherSpinsNorBlocksTheNextArrival) {
  root.WriteSharedPrefs(Levels(6, 6, 6));
  ServiceProcess service(root);
  const uint32_t first = sim.Plug();
  ASSERT_TRUE(LevelsArrive(first, json::array({6, 6, 6})));
  ASSERT_TRUE(WaitFor([&] { return ListenerReady(sim.Show(first)); }));
  sim.Fault(first, "corrupt-queue");
  EXPECT_TRUE(WaitFor([&] { return service.Threads() == 1; }));  // the listener ended
  // The next arrival disconnects the old connection (Close reaches the
  // driver) and configures the new device.
  sim.Unplug(first);
  const uint32_t second = sim.Plug();
  EXPECT_TRUE(LevelsArrive(second, json::array({6, 6, 6})));
  EXPECT_EQ(CountCalls(sim.Show(first), 1), 1);
  EXPECT_EQ(OpenConnections(sim.Show(first)), 0);
  double seconds = 0;
  EXPECT_EQ(service.Interrupt(5s, &seconds), 0);
  EXPECT_LT(seconds, 2.0);
}

TEST_F(ConfigServiceTest, SigintEndsInOrderWhileTheKernelIsStopped) {
  // The service's kernel calls give up after 300 ms here instead of 20 s.
  std::optional<orlettest::EnvGuard> timeout(std::in_place);
  timeout->Set("ORLETSIM_REPLY_TIMEOUT_MS", "300");
  const uint32_t id = sim.Plug();
  ServiceProcess service(root);
  timeout.reset();  // for the service only
  ASSERT_TRUE(LevelsArrive(id, kDefaultLevels));
  ASSERT_TRUE(WaitFor([&] { return ListenerReady(sim.Show(id)); }));
  ASSERT_EQ(::kill(sim.Pid(), SIGSTOP), 0);
  double seconds = 0;
  const int status = service.Interrupt(10s, &seconds);
  ::kill(sim.Pid(), SIGCONT);
  EXPECT_EQ(status, 0);
  // One call waits out the timeout; everything after it fails at once.
  EXPECT_LT(seconds, 0.3 + 0.1 + 0.6);
  EXPECT_TRUE(WaitFor([&] { return OpenConnections(sim.Show(id)) == 0; }));
}

TEST_F(ConfigServiceTest, SigintEndsWithinAboutASecondWhateverTheKernelDoes) {
  // The reply timeout the service would otherwise wait out in its teardown.
  std::optional<orlettest::EnvGuard> timeout(std::in_place);
  timeout->Set("ORLETSIM_REPLY_TIMEOUT_MS", "20000");
  const uint32_t id = sim.Plug();
  ServiceProcess service(root);
  timeout.reset();
  ASSERT_TRUE(LevelsArrive(id, kDefaultLevels));
  ASSERT_TRUE(WaitFor([&] { return ListenerReady(sim.Show(id)); }));
  ASSERT_EQ(::kill(sim.Pid(), SIGSTOP), 0);
  double seconds = 0;
  const int status = service.Interrupt(30s, &seconds);
  ::kill(sim.Pid(), SIGCONT);
  EXPECT_EQ(status, 0);
  EXPECT_LT(seconds, 1.6);
  EXPECT_NE(service.Output().find("the kernel did not answer while the service was stopping"), std::string::npos)
      << service.Output();
  // The resumed kernel drops what the ended process held.
  EXPECT_TRUE(WaitFor([&] { return OpenConnections(sim.Show(id)) == 0; }));
}

TEST_F(ConfigServiceTest, MessagesAlsoGoToStandardError) {
  // Where no syslog daemon listens (a container), standard error is where
  // the service's messages are seen.
  const uint32_t id = sim.Plug({"--driver", "other"});
  sim.Fault(id, "reenumerate-fails");
  ServiceProcess service(root);
  EXPECT_TRUE(WaitFor([&] {
    return service.Output().find("Unable to obtain access to Kelvo USB device. Try re-installing the Corvane "
                                 "software.") != std::string::npos;
  })) << service.Output();
  EXPECT_EQ(service.Interrupt(), 0);
}

TEST_F(ConfigServiceTest, NoKernelAtStartIsAFailure) {
  // A service started before the kernel listens (both units started at
  // once) has nothing to watch: it fails, so that it is started again.
  orlettest::EnvGuard env;
  env.Set("ORLETSIM_SOCKET", root.Path() + "/nothing.sock");
  ServiceProcess service(root);
  EXPECT_EQ(service.Wait(5s), 1);
}

TEST(ConfigServiceKernel, StartedOnceTheKernelIsReadyItConfiguresTheDevice) {
  // The order the units keep: the kernel first, and the service only once it
  // is ready (the fixture waits for readiness, as systemd does for
  // Type=notify). A kernel that dies later makes the service fail too.
  for (int signal : {SIGKILL, SIGTERM}) {
    SCOPED_TRACE(signal);
    OrletSim sim;
    ServiceRoot root;
    root.WriteSharedPrefs(Levels(8, 8, 8));
    const uint32_t id = sim.Plug();
    ServiceProcess service(root);
    ASSERT_TRUE(WaitFor([&] { return sim.Show(id)["levels"] == json::array({8, 8, 8}); }));
    ASSERT_TRUE(WaitFor([&] { return ListenerReady(sim.Show(id)); }));
    sim.Kill(signal);
    EXPECT_EQ(service.Wait(5s), 1);
  }
}

}  // namespace
