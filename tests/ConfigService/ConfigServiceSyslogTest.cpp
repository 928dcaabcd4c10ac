// The message of a failed re-enumeration reaches the real syslog socket.
//
// The service logs through glibc's syslog(), which writes to /dev/log. The
// test gives it a private /dev in a private mount namespace (root only), so
// the machine's own /dev and logging are untouched.
#include "EnvGuard.h"
#include "OrletSimFixture.h"
#include "ServiceProcess.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

namespace {

constexpr int kSkip = 77;

// Runs in a forked child: builds the private /dev, runs the scenario (which
// starts the service and calls awaitLog) and writes every datagram that
// reaches /dev/log to `out` until one holds `marker`. Returns an exit code.
using Scenario = std::function<int(const std::function<void()>& awaitLog)>;
int CaptureSyslog(const char* marker, const Scenario& scenario, int out) {
  if (::unshare(CLONE_NEWNS) != 0) return kSkip;
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return kSkip;
  if (::mount("tmpfs", "/dev", "tmpfs", 0, "mode=0755") != 0) return kSkip;
  if (::mknod("/dev/null", S_IFCHR | 0666, makedev(1, 3)) != 0) return kSkip;
  const int log = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, "/dev/log");
  if (log < 0 || ::bind(log, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 2;
  ::chmod("/dev/log", 0666);

  bool failed = false;
  const auto awaitLog = [&] {
    char message[2048];
    pollfd ready{log, POLLIN, 0};
    while (::poll(&ready, 1, 15000) == 1) {
      const ssize_t got = ::recv(log, message, sizeof message, 0);
      if (got <= 0) break;
      if (::write(out, message, static_cast<size_t>(got)) != got || ::write(out, "\n", 1) != 1) failed = true;
      if (std::string(message, static_cast<size_t>(got)).find(marker) != std::string::npos) break;
    }
  };
  const int code = scenario(awaitLog);
  return failed ? 3 : code;
}

// Runs the scenario in a private /dev; what reached /dev/log, or a skip.
std::string Logged(const char* marker, const Scenario& scenario, bool* skipped) {
  int pipe[2];
  if (::pipe(pipe) != 0) return "pipe failed";
  const pid_t child = ::fork();
  if (child < 0) return "fork failed";
  if (child == 0) {
    ::close(pipe[0]);
    ::_exit(CaptureSyslog(marker, scenario, pipe[1]));
  }
  ::close(pipe[1]);
  std::string logged;
  char buffer[4096];
  for (ssize_t got; (got = ::read(pipe[0], buffer, sizeof buffer)) > 0;) logged.append(buffer, static_cast<size_t>(got));
  ::close(pipe[0]);
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  *skipped = WIFEXITED(status) && WEXITSTATUS(status) == kSkip;
  EXPECT_TRUE(*skipped || WEXITSTATUS(status) == 0) << "scenario " << WEXITSTATUS(status) << ": " << logged;
  return logged;
}

// The text was logged by ConfigService at LOG_ERR.
void ExpectLoggedAtError(const std::string& logged, const std::string& text) {
  const auto at = logged.find(text);
  ASSERT_NE(at, std::string::npos) << logged;
  // "<PRI>..." opens the datagram: the facility is the daemon one and the
  // priority LOG_ERR (3).
  const auto open = logged.rfind('<', at);
  ASSERT_NE(open, std::string::npos);
  const int priority = std::stoi(logged.substr(open + 1));
  EXPECT_EQ(priority & 7, 3) << logged;
  EXPECT_NE(logged.find("ConfigService"), std::string::npos) << logged;
}

TEST(ConfigServiceSyslog, FailedReenumerationLogsAtErrorPriority) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace with its own /dev/log";
  OrletSim sim;
  ServiceRoot root;
  const uint32_t id = sim.Plug({"--driver", "other"});
  sim.Fault(id, "reenumerate-fails");
  bool skipped = false;
  const std::string logged = Logged("Kelvo", [&](const std::function<void()>& awaitLog) {
    ServiceProcess service(root);
    awaitLog();
    return service.Interrupt() == 0 ? 0 : 4;
  }, &skipped);
  if (skipped) GTEST_SKIP() << "private mount namespaces are not allowed here";
  ExpectLoggedAtError(logged,
                      "Unable to obtain access to Kelvo USB device. Try re-installing the Corvane software.");
  EXPECT_EQ(sim.Show(id)["reenumerations"], 0);
}

TEST(ConfigServiceSyslog, AnAbsentOrLostKernelIsLoggedAndFails) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace with its own /dev/log";
  struct Case {
    const char* what;
    bool kernelAtStart;
    const char* text;
  } cases[] = {
      {"absent at start", false,
       "Unable to watch for the Corvane USB device, the I/O Kit kernel is not available: Failed to get master port"},
      {"killed later", true, "Lost the I/O Kit kernel while watching for the Corvane USB device; exiting."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OrletSim sim;
    ServiceRoot root;
    const uint32_t id = sim.Plug();
    orlettest::EnvGuard env;  // back to this kernel's socket at the end of the case
    if (!c.kernelAtStart) env.Set("ORLETSIM_SOCKET", root.Path() + "/nothing.sock");
    bool skipped = false;
    const std::string logged = Logged("I/O Kit kernel", [&](const std::function<void()>& awaitLog) {
      ServiceProcess service(root);
      if (c.kernelAtStart) {
        if (!WaitFor([&] { return sim.Show(id)["connections"].size() == 1; })) return 5;
        ::kill(sim.Pid(), SIGKILL);
      }
      awaitLog();
      return service.Wait() == 1 ? 0 : 4;
    }, &skipped);
    if (skipped) GTEST_SKIP() << "private mount namespaces are not allowed here";
    ExpectLoggedAtError(logged, c.text);
  }
}

}  // namespace
