// The orletsim program as people use it from a shell.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>

#include "OrletSimFixture.h"

namespace {

struct Result {
  int status;
  std::string out;
};

Result Shell(const std::string& socket, const std::string& args) {
  std::string cmd = "ORLETSIM_SOCKET='" + socket + "' '" + OrletSim::BinaryPath() + "' " + args + " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  Result r{-1, {}};
  if (p == nullptr) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

TEST(CommandLine, CommandsPrintStateAndUsageErrorsExitTwo) {
  OrletSim sim;
  Result plug = Shell(sim.SocketPath(), "plug --vendor 0x2F1D --product 6711 --location 0x14100000");
  EXPECT_EQ(plug.status, 0);
  EXPECT_EQ(plug.out, "1\n");
  Result show = Shell(sim.SocketPath(), "show 1");
  ASSERT_EQ(show.status, 0);
  auto j = nlohmann::json::parse(show.out);
  EXPECT_EQ(j["location"], 0x14100000);
  EXPECT_EQ(j["product"], 6711);
  Result list = Shell(sim.SocketPath(), "list");
  EXPECT_EQ(nlohmann::json::parse(list.out).size(), 1u);
  EXPECT_EQ(Shell(sim.SocketPath(), "").status, 2);
  EXPECT_EQ(Shell(sim.SocketPath(), "teleport 1").status, 2);
  EXPECT_EQ(Shell(sim.SocketPath(), "serve --ready-fd").status, 2);
  EXPECT_EQ(Shell(sim.SocketPath(), "unplug").status, 2);
  EXPECT_EQ(Shell(sim.SocketPath(), "unplug 7").status, 1);
  // No kernel at the socket: a failure, not a hang.
  EXPECT_EQ(Shell(sim.Directory() + "/none.sock", "list").status, 1);
  // A second kernel on a live socket refuses to start.
  EXPECT_EQ(Shell(sim.SocketPath(), "serve").status, 1);
  EXPECT_TRUE(sim.Running());
}

TEST(CommandLine, HelpNeedsNoKernel) {
  char dir[] = "/tmp/orletsim-help-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string absent = std::string(dir) + "/none.sock";
  for (const char* flag : {"help", "--help"}) {
    SCOPED_TRACE(flag);
    Result help = Shell(absent, flag);
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: orletsim serve", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("faults:"), std::string::npos) << help.out;
  }
  rmdir(dir);
}

TEST(CommandLine, InterruptStopsTheKernelAndRemovesItsSocket) {
  OrletSim sim;
  struct stat st;
  ASSERT_EQ(stat(sim.SocketPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u);
  sim.Kill(SIGINT);
  EXPECT_NE(stat(sim.SocketPath().c_str(), &st), 0);
}

}  // namespace
