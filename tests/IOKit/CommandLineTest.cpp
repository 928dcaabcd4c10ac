// The orletsim program as people use it from a shell.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "KernelWire.h"
#include "OrletSimFixture.h"
#include "RunProgram.h"
#include "TempDir.h"

namespace {

using Result = orlettest::ProgramResult;

// orletsim with the blank-separated words of args, talking to socket.
Result Shell(const std::string& socket, const std::string& args) {
  // The words are split at whitespace only and no quoting is understood, so an argument that
  // itself holds a blank cannot be passed. An empty args leaves the program path alone, which is
  // how the case of no command is made.
  std::vector<std::string> argv = {OrletSim::BinaryPath()};
  std::istringstream words(args);
  for (std::string word; words >> word;) argv.push_back(word);
  orlettest::ProgramOptions options;
  // The socket goes in through the environment, not as an option, so args is exactly the command
  // line under test.
  options.environment = {"ORLETSIM_SOCKET=" + socket};
  options.timeout = std::chrono::seconds(30);
  return orlettest::RunProgram(argv, options);
}

// All commands here talk to the one kernel of the fixture, so later ones see what earlier ones
// did. Status 2 means the command was malformed, status 1 that it was well formed but could not be
// carried out.
TEST(CommandLine, CommandsPrintStateAndUsageErrorsExitTwo) {
  OrletSim sim;
  Result plug = Shell(sim.SocketPath(), "plug --vendor 0x2F1D --product 6711 --location 0x14100000");
  EXPECT_EQ(plug.status, 0);
  // plug prints the number of the new device. A fresh kernel gives 1, and the "show 1" below
  // counts on that.
  EXPECT_EQ(plug.out, "1\n");
  Result show = Shell(sim.SocketPath(), "show 1");
  ASSERT_EQ(show.status, 0);
  auto j = nlohmann::json::parse(show.out);
  // The location was given in hexadecimal and the product in decimal; both come back as plain JSON
  // numbers.
  EXPECT_EQ(j["location"], 0x14100000);
  EXPECT_EQ(j["product"], 6711);
  Result list = Shell(sim.SocketPath(), "list");
  EXPECT_EQ(nlohmann::json::parse(list.out).size(), 1u);
  EXPECT_EQ(Shell(sim.SocketPath(), "").status, 2);
  EXPECT_EQ(Shell(sim.SocketPath(), "teleport 1").status, 2);
  // The option lacks its value, so this ends as a usage error before any question of the socket
  // being taken.
  EXPECT_EQ(Shell(sim.SocketPath(), "serve --ready-fd").status, 2);
  EXPECT_EQ(Shell(sim.SocketPath(), "unplug").status, 2);
  // The form is right but only device 1 exists, hence 1 where the bare "unplug" above gives 2.
  EXPECT_EQ(Shell(sim.SocketPath(), "unplug 7").status, 1);
  // No kernel at the socket: a failure, not a hang.
  EXPECT_EQ(Shell(sim.Directory() + "/none.sock", "list").status, 1);
  // A second kernel on a live socket refuses to start.
  EXPECT_EQ(Shell(sim.SocketPath(), "serve").status, 1);
  // The refused serve must leave the first kernel running.
  EXPECT_TRUE(sim.Running());
}

TEST(CommandLine, HelpNeedsNoKernel) {
  const orlettest::TempDir dir = orlettest::TempDir::ForSockets("orletsim-help");
  // Nothing listens in this new directory, so a help command that first tried to connect would
  // fail as "list" does.
  const std::string absent = dir / "none.sock";
  for (const char* flag : {"help", "--help"}) {
    SCOPED_TRACE(flag);
    Result help = Shell(absent, flag);
    EXPECT_EQ(help.status, 0);
    // rfind from position 0 can match only at the very start, so a result of 0 means that the
    // output begins with the usage line.
    EXPECT_EQ(help.out.rfind("usage: orletsim serve", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("faults:"), std::string::npos) << help.out;
  }
}

// A command that is wrong in itself is a usage error whether or not a
// kernel runs; only a right one fails for want of a kernel.
TEST(CommandLine, UsageErrorsNeedNoKernel) {
  const orlettest::TempDir dir = orlettest::TempDir::ForSockets("orletsim-usage");
  const std::string absent = dir / "none.sock";
  // Each command is paired with its exit status. A bare "plug" is complete, since its options may
  // all be left out, so it gets as far as the absent kernel and yields 1; "plug --vendor" lacks a
  // value and yields 2.
  const std::pair<const char*, int> cases[] = {
      {"plug --driver bogus", 2}, {"plug --vendor", 2}, {"unplug", 2}, {"set-level 1 2", 2},
      {"teleport 1", 2},          {"plug", 1},          {"list", 1},   {"unplug 7", 1},
  };
  for (const auto& [args, status] : cases) {
    SCOPED_TRACE(args);
    EXPECT_EQ(Shell(absent, args).status, status);
  }
  Result version = Shell(absent, "--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("orletsim ") + ORLET_VERSION + "\n");
}

// The kernel is forked by hand because Shell returns only with an exit status, while this test has
// to talk to a kernel that is still running.
TEST(CommandLine, ServeTellsSystemdWhenItListens) {
  // systemd's side of Type=notify: a datagram socket named by NOTIFY_SOCKET.
  const orlettest::TempDir dir = orlettest::TempDir::ForSockets("orletsim-notify");
  const std::string notifyPath = dir / "notify";
  const std::string kernelPath = dir / "kernel.sock";
  kernelwire::Fd notify(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, notifyPath.c_str());
  // Bound before the fork, so that the address exists however early the child sends; a datagram
  // then waits in the socket until it is read.
  ASSERT_EQ(::bind(notify.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  const pid_t kernel = ::fork();
  ASSERT_GE(kernel, 0);
  // The child only sets its environment and becomes orletsim. If the exec fails, _exit ends it at
  // once, so that it neither runs on through the tests nor flushes output buffers copied from the
  // parent.
  if (kernel == 0) {
    ::setenv("NOTIFY_SOCKET", notifyPath.c_str(), 1);
    ::setenv("ORLETSIM_SOCKET", kernelPath.c_str(), 1);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDERR_FILENO);
    ::execl(OrletSim::BinaryPath().c_str(), "orletsim", "serve", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Used for both messages, each with a limit of ten seconds, so a silent kernel fails the test
  // and does not block it in recv.
  pollfd ready{notify.get(), POLLIN, 0};
  ASSERT_EQ(::poll(&ready, 1, 10000), 1);
  char message[256] = {};
  // One byte of the zeroed buffer is held back, so the text stays terminated. Each recv takes one
  // whole datagram, which keeps the start and stop messages apart.
  ASSERT_GT(::recv(notify.get(), message, sizeof message - 1, 0), 0);
  // A search, not a comparison, because one notification may carry several assignments on separate
  // lines.
  EXPECT_NE(std::string(message).find("READY=1"), std::string::npos) << message;
  // Ready means answering: a command goes through at once.
  std::string out, err;
  EXPECT_EQ(kernelwire::RunControl(kernelPath, {"list"}, out, err), 0) << err;
  EXPECT_EQ(out, "[]\n");

  ::kill(kernel, SIGTERM);
  ASSERT_EQ(::poll(&ready, 1, 10000), 1);
  // Without this a shorter second message would be followed by the rest of the first.
  std::memset(message, 0, sizeof message);
  ASSERT_GT(::recv(notify.get(), message, sizeof message - 1, 0), 0);
  EXPECT_NE(std::string(message).find("STOPPING=1"), std::string::npos) << message;
  int status = 0;
  ASSERT_EQ(::waitpid(kernel, &status, 0), kernel);
  // A kernel killed by the signal itself would fail WIFEXITED; it has to catch SIGTERM and exit
  // with 0.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(CommandLine, InterruptStopsTheKernelAndRemovesItsSocket) {
  OrletSim sim;
  struct stat st;
  ASSERT_EQ(stat(sim.SocketPath().c_str(), &st), 0);
  // The mask drops the file type bits. On Linux connecting needs write permission on the socket,
  // so 0666 lets every user's programs reach the kernel.
  EXPECT_EQ(st.st_mode & 0777, 0666u);
  sim.Kill(SIGINT);
  // Checked with no wait of its own, so this counts on Kill returning only after the kernel has
  // ended.
  EXPECT_NE(stat(sim.SocketPath().c_str(), &st), 0);
}

}  // namespace
