// ConfigurationService in this process, where a test can look between its
// steps: what start-up does before any run loop runs, and how long the
// connection attempts take. Also the units that start the real programs.
#include "ConfigurationService.h"
#include "KernelWire.h"
#include "EnvGuard.h"
#include "OrletSimFixture.h"
#include "ServiceProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

int CountCalls(const json& shown, unsigned method) {
  int count = 0;
  for (const auto& call : shown.at("calls")) count += call.at("method") == method ? 1 : 0;
  return count;
}

// The kernel and a private root for the service's shared file.
class ConfigurationServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.Set("ORLET_ROOT", root.Path());
    env.Set("HOME", root.Home());
  }
  OrletSim sim;
  ServiceRoot root;
  orlettest::EnvGuard env;
  const char* argv[2] = {"ConfigService", nullptr};
};

TEST_F(ConfigurationServiceTest, APresentDeviceIsConfiguredInsideStartUp) {
  root.WriteSharedPrefs("<key>Input Gain</key><integer>4</integer><key>Output Volume</key><integer>5</integer>"
                        "<key>Monitor Mix</key><integer>6</integer>");
  const uint32_t id = sim.Plug();
  std::unique_ptr<ConfigurationService> service = ConfigurationService::initArg(1, argv);
  ASSERT_TRUE(service);
  // No run loop has run: the levels are already there.
  const json shown = sim.Show(id);
  EXPECT_EQ(shown["levels"], json::array({4, 5, 6}));
  EXPECT_EQ(CountCalls(shown, 1002), 1);
  EXPECT_EQ(shown["connections"].size(), 1u);
  service.reset();
  EXPECT_TRUE(sim.Show(id)["connections"].empty());
}

TEST_F(ConfigurationServiceTest, TheSixthFailedAttemptIsFollowedByAPauseToo) {
  const uint32_t id = sim.Plug();
  sim.Fault(id, "refuse-open");
  const auto start = Clock::now();
  std::unique_ptr<ConfigurationService> service = ConfigurationService::initArg(1, argv);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  ASSERT_TRUE(service);
  EXPECT_EQ(CountCalls(sim.Show(id), 0), 6);
  // Six pauses of 15 ticks (250 ms): five between the attempts would end
  // start-up after 1.25 s.
  EXPECT_GE(seconds, 1.45);
  EXPECT_LT(seconds, 3.0);
}

std::string ReadUnit(const std::string& name) {
  std::ifstream in(std::string(ORLET_UNIT_DIR) + "/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ServiceUnits, NameTheKernelSocketTheCodeUsesAndKeepTheStartOrder) {
  const std::string service = ReadUnit("orlet-config.service");
  const std::string socket = std::string("Environment=ORLET_KERNEL_SOCKET=") + kernelwire::kDefaultSocketPath + "\n";
  EXPECT_NE(service.find(socket), std::string::npos) << service;
  // The service starts after whichever kernel says it listens, and again when it fails.
  EXPECT_NE(service.find("After=orletsim.service orlethost.service\n"), std::string::npos) << service;
  EXPECT_NE(service.find("Restart=on-failure\n"), std::string::npos) << service;
  // The socket lies in the folder systemd makes for the kernel's run.
  const std::string path = kernelwire::kDefaultSocketPath;
  const std::string folder = path.substr(0, path.rfind('/'));
  ASSERT_EQ(folder.rfind("/run/", 0), 0u) << path;
  for (const std::string unit : {"orletsim.service", "../../Host/orlethost.service"}) {
    const std::string kernel = ReadUnit(unit);
    ASSERT_FALSE(kernel.empty()) << unit;
    EXPECT_NE(kernel.find(socket), std::string::npos) << kernel;
    EXPECT_NE(kernel.find("Type=notify\n"), std::string::npos) << kernel;
    EXPECT_NE(kernel.find("RuntimeDirectory=" + folder.substr(5) + "\n"), std::string::npos) << kernel;
  }
}

}  // namespace
