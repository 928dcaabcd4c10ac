#include "BundleProbe.h"

#include <Foundation/Foundation.h>

#include <dlfcn.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A library whose constructors have not finished by then is reported as hung.
constexpr int kProbeTimeoutMs = 10000;

std::string SignalName(int signal) {
  const char* text = ::strsignal(signal);
  return text != nullptr ? text : "signal " + std::to_string(signal);
}

// Waits for the child; false when it has not ended within the timeout.
bool WaitForChild(pid_t child, int& status) {
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
  if (pidfd >= 0) {
    pollfd ready{pidfd, POLLIN, 0};
    int polled;
    do polled = ::poll(&ready, 1, kProbeTimeoutMs);
    while (polled < 0 && errno == EINTR);
    ::close(pidfd);
    if (polled == 0) return false;
  }
  pid_t waited;
  do waited = ::waitpid(child, &status, 0);
  while (waited < 0 && errno == EINTR);
  return waited == child;
}

// What the crash report says, made before any crash: a handler may only write.
char sCrashPrefix[512];
size_t sCrashPrefixLength = 0;

extern "C" void OnCrash(int signal) {
  const char* name = signal == SIGSEGV   ? "Segmentation fault"
                     : signal == SIGBUS  ? "Bus error"
                     : signal == SIGILL  ? "Illegal instruction"
                     : signal == SIGFPE  ? "Floating point exception"
                                         : "Aborted";
  ssize_t ignored = ::write(STDERR_FILENO, sCrashPrefix, sCrashPrefixLength);
  ignored = ::write(STDERR_FILENO, name, std::strlen(name));
  ignored = ::write(STDERR_FILENO, ")\n", 2);
  static_cast<void>(ignored);
  // The handler was reset on entry: the signal now ends the process as it would have.
  ::raise(signal);
}

}  // namespace

std::string ProbePaneLibrary(const PaneLocation& pane) {
  std::shared_ptr<NSBundle> bundle = NSBundle::bundleWithPath(pane.path);
  if (!bundle) return {};
  const NSString executable = bundle->executablePath();
  if (executable.isNil()) return {};
  const std::string library = executable.UTF8String();
  std::fflush(nullptr);  // nothing buffered here is written twice
  const pid_t child = ::fork();
  if (child < 0) return {};  // no probe: the host loads the library as before
  if (child == 0) {
    // A library that does not load is the host's own load's to report.
    ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    ::_exit(0);
  }
  int status = 0;
  if (!WaitForChild(child, status)) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    return "its library did not finish loading within " + std::to_string(kProbeTimeoutMs / 1000) + " seconds";
  }
  if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    return signal == SIGABRT ? "its library aborted while loading"
                             : "its library crashed while loading (" + SignalName(signal) + ")";
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
    return "its library ended the process while loading (exit status " + std::to_string(WEXITSTATUS(status)) + ")";
  return {};
}

void ReportCrashesOfPane(const PaneLocation& pane) {
  const std::string prefix = "SystemPreferences: the preference pane \"" + pane.name + "\" crashed (";
  sCrashPrefixLength = std::min(prefix.size(), sizeof sCrashPrefix);
  std::memcpy(sCrashPrefix, prefix.data(), sCrashPrefixLength);
  // Its own stack, so that a stack overflow can still be reported.
  static char alternate[64 * 1024];
  stack_t stack{};
  stack.ss_sp = alternate;
  stack.ss_size = sizeof alternate;
  ::sigaltstack(&stack, nullptr);
  struct sigaction action = {};
  action.sa_handler = OnCrash;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND | SA_ONSTACK;
  for (int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) ::sigaction(signal, &action, nullptr);
}
