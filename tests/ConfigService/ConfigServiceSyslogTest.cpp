// The message of a failed re-enumeration reaches the real syslog socket.
//
// The service logs through glibc's syslog(), which writes to /dev/log. The
// test gives it a private /dev in a private mount namespace (root only), so
// the machine's own /dev and logging are untouched.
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

#include <cstring>
#include <string>

namespace {

constexpr int kSkip = 77;

// Runs in a forked child: builds the private /dev, starts the service, and
// writes every datagram that reaches /dev/log to `out`. Returns an exit code.
int CaptureSyslog(const ServiceRoot& root, int out) {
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

  ServiceProcess service(root);
  char message[2048];
  pollfd ready{log, POLLIN, 0};
  while (::poll(&ready, 1, 15000) == 1) {
    const ssize_t got = ::recv(log, message, sizeof message, 0);
    if (got <= 0) break;
    if (::write(out, message, static_cast<size_t>(got)) != got) return 3;
    if (::write(out, "\n", 1) != 1) return 3;
    if (std::string(message, static_cast<size_t>(got)).find("Kelvo") != std::string::npos) break;
  }
  return service.Interrupt() == 0 ? 0 : 4;
}

TEST(ConfigServiceSyslog, FailedReenumerationLogsAtErrorPriority) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace with its own /dev/log";
  OrletSim sim;
  ServiceRoot root;
  const uint32_t id = sim.Plug({"--driver", "other"});
  sim.Fault(id, "reenumerate-fails");

  int pipe[2];
  ASSERT_EQ(::pipe(pipe), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe[0]);
    ::_exit(CaptureSyslog(root, pipe[1]));
  }
  ::close(pipe[1]);
  std::string logged;
  char buffer[4096];
  for (ssize_t got; (got = ::read(pipe[0], buffer, sizeof buffer)) > 0;) logged.append(buffer, static_cast<size_t>(got));
  ::close(pipe[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kSkip) GTEST_SKIP() << "private mount namespaces are not allowed here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << logged;

  const std::string text =
      "Unable to obtain access to Kelvo USB device. Try re-installing the Corvane software.";
  const auto at = logged.find(text);
  ASSERT_NE(at, std::string::npos) << logged;
  // "<PRI>..." opens the datagram: the facility is the daemon one and the
  // priority LOG_ERR (3).
  const auto open = logged.rfind('<', at);
  ASSERT_NE(open, std::string::npos);
  const int priority = std::stoi(logged.substr(open + 1));
  EXPECT_EQ(priority & 7, 3) << logged;
  EXPECT_NE(logged.find("ConfigService"), std::string::npos) << logged;
  EXPECT_EQ(sim.Show(id)["reenumerations"], 0);
}

}  // namespace
