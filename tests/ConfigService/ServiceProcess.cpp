/*
 * Starts the real ConfigService binary with posix_spawn inside a private root, then follows it
 * from outside through a pidfd, signals and /proc. The constructor builds the environment,
 * arguments and redirections, and leaves fPid and fPidFd for the later calls. Wait alone reaps the
 * child and keeps its result in fStatus, where -1 means not reaped yet; Running, Interrupt and the
 * destructor rely on that. The ServiceRoot has to outlive the process, since the output file and
 * the service's home lie in it.
 */
#include "ServiceProcess.h"
#include "OrletPaths.h"
#include "ProcFacts.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace {

// Reads to the end of the stream instead of asking for a size, because /proc files report a size
// of 0. A file that cannot be opened gives an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}


}  // namespace

const char* ConfigServicePath() { return CONFIG_SERVICE_BINARY; }

ServiceRoot::ServiceRoot() : fFolder(orlettest::TempDir::ForSockets("orlet-service")) {
  std::filesystem::create_directories(Home());
}

std::string ServiceRoot::SharedPrefsPath() const {
  return orlettest::SharedPrefsFile(Path());
}

std::string ServiceRoot::MakeSharedPrefsFolder() const {
  const std::string folder = orlettest::SharedPrefsFolder(Path());
  std::filesystem::create_directories(folder);
  return folder;
}

// The entries go in as they are, so the caller has to escape characters such as & and < itself.
// Any earlier file is replaced whole.
void ServiceRoot::WriteSharedPrefs(const std::string& entries) const {
  MakeSharedPrefsFolder();
  std::ofstream out(SharedPrefsPath(), std::ios::binary | std::ios::trunc);
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n<dict>\n"
      << entries << "\n</dict>\n</plist>\n";
  // A failed open leaves the stream bad as well, so this check covers it too.
  if (!out) throw std::runtime_error("cannot write " + SharedPrefsPath());
}

ServiceProcess::ServiceProcess(const ServiceRoot& root, const std::vector<std::string>& args) {
  // The object's address keeps the output files of several live services in one root apart.
  fOutputPath = root.Path() + "/service-" + std::to_string(reinterpret_cast<uintptr_t>(this)) + ".out";
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    // The staged root and home decide every folder: no XDG folder of ours.
    if (std::strncmp(*e, "ORLET_ROOT=", 11) != 0 && std::strncmp(*e, "HOME=", 5) != 0 &&
        std::strncmp(*e, "XDG_", 4) != 0)
      env.emplace_back(*e);
  }
  // The inherited entries were dropped above, so each name occurs once and getenv cannot find an
  // older value first.
  env.push_back("ORLET_ROOT=" + root.Path());
  env.push_back("HOME=" + root.Home());
  // These pointers lead into the strings of env, so env must not grow or change from here until
  // the spawn. The same holds for argvText below.
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::vector<std::string> argvText = {ConfigServicePath()};
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, fOutputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Descriptor 2 is duplicated from 1 after 1 is open, so both share one file offset and neither
  // overwrites the other's text.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // The service starts with SIGINT at its default disposition and unblocked,
  // whatever the test runner does with it.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  // The mask and the default set count only when their flags are given. Without the second one, a
  // SIGINT ignored by the runner would stay ignored across exec.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  const int rc = posix_spawn(&fPid, ConfigServicePath(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // posix_spawn returns its error number, so the message uses rc and not errno.
  if (rc != 0) throw std::runtime_error(std::string("cannot start ConfigService: ") + std::strerror(rc));
  // A pidfd turns readable when the process ends, which lets Wait use poll with a timeout. The
  // child has not been reaped yet, so its pid cannot have been reused.
  fPidFd = static_cast<int>(::syscall(SYS_pidfd_open, fPid, 0));
  if (fPidFd < 0) throw std::runtime_error("pidfd_open failed");
}

ServiceProcess::~ServiceProcess() {
  // Running comes first so that no signal goes to a pid that was already reaped. The Wait after
  // the kill reaps the child, so no zombie remains.
  if (Running()) {
    ::kill(fPid, SIGKILL);
    Wait(std::chrono::seconds(5));
  }
  if (fPidFd >= 0) ::close(fPidFd);
}

bool ServiceProcess::Running() {
  if (fStatus >= 0) return false;
  // A zero timeout only looks, but if the service has just ended this also reaps it and stores its
  // status for later calls.
  return Wait(std::chrono::milliseconds(0)) < 0;
}

int ServiceProcess::Wait(std::chrono::milliseconds timeout) {
  // A child can be reaped only once, so later calls answer from the stored status.
  if (fStatus >= 0) return fStatus;
  pollfd ready{fPidFd, POLLIN, 0};
  int n;
  do {
    n = ::poll(&ready, 1, static_cast<int>(timeout.count()));
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return -1;
  int status = 0;
  if (::waitpid(fPid, &status, 0) != fPid) return -1;
  // An exit with code 3 gives 3; death by SIGKILL (9) gives 128 + 9 = 137.
  fStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return fStatus;
}

bool ServiceProcess::CatchesSigint() const {
  std::istringstream status(ReadFile("/proc/" + std::to_string(fPid) + "/status"));
  std::string line;
  while (std::getline(status, line)) {
    // SigCgt is a hexadecimal mask in which signal n has bit n - 1. SIGINT is 2, so a mask of 4002
    // shifted right by 1 gives 2001, whose lowest bit is set: caught.
    if (line.rfind("SigCgt:", 0) == 0) return (std::strtoull(line.c_str() + 7, nullptr, 16) >> (SIGINT - 1)) & 1;
  }
  return false;
}

int ServiceProcess::Interrupt(std::chrono::milliseconds timeout, double* seconds) {
  // A signal sent before the service has installed its handler would simply
  // kill it; wait until it catches SIGINT.
  WaitFor([&] { return CatchesSigint() || !Running(); }, timeout);
  // The clock starts after the wait for the handler, so *seconds covers only the shutdown. Both
  // waits get the full timeout, so the call may last about twice as long.
  const auto start = std::chrono::steady_clock::now();
  ::kill(fPid, SIGINT);
  const int status = Wait(timeout);
  if (seconds != nullptr) {
    *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  return status;
}

std::string ServiceProcess::Output() const { return ReadFile(fOutputPath); }

int ServiceProcess::Threads() const { return orlettest::ThreadCount(fPid); }
int ServiceProcess::Descriptors() const { return orlettest::DescriptorCount(fPid); }
long ServiceProcess::ResidentKiB() const { return orlettest::StatusNumber(fPid, "VmRSS"); }
long ServiceProcess::VoluntarySwitches() const { return orlettest::ContextSwitches(fPid, false); }

double ServiceProcess::CpuSeconds() const { return orlettest::CpuSeconds(fPid); }

bool ServiceProcess::WaitingInRunLoop() const {
  // The C library's poll() may enter the kernel through either call, so both count.
  return fPid > 0 && orlettest::BlockedInSyscall(fPid, {SYS_poll, SYS_ppoll});
}
