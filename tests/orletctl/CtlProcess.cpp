/*
 * Runs the orletctl binary as a child with standard output and standard error on separate pipes,
 * so a caller can follow it while it runs. The constructor starts the child; Pump alone moves
 * bytes from the pipes into two buffers, and ReadLine and Wait call it against a deadline. A
 * pipe's descriptor becomes -1 at its end, which tells the loops that this output is over. RunCtl
 * takes another road, through RunProgram, for runs where only the final result matters.
 */
#include "CtlProcess.h"

#include "ProcFacts.h"
#include "RunProgram.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Death by a signal becomes 128 plus its number, as in a shell: SIGINT (2) gives 130, SIGKILL (9)
// gives 137.
int StatusOf(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return -1;
}

}  // namespace

const char* OrletctlPath() { return ORLETCTL_BINARY; }

CtlProcess::CtlProcess(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  int out[2];
  int err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
  std::vector<std::string> argStrings = args;
  argStrings.insert(argStrings.begin(), OrletctlPath());
  std::vector<std::string> envStrings = orlettest::EnvironmentWith(env);
  std::vector<char*> argv = orlettest::ExecArray(argStrings);
  std::vector<char*> envp = orlettest::ExecArray(envStrings);
  fPid = fork();
  if (fPid < 0) throw std::runtime_error("fork");
  if (fPid == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // If the parent kept a write end open, read would never report end of file and Wait would run
  // into its timeout.
  close(out[1]);
  close(err[1]);
  fOut = out[0];
  fErrFd = err[0];
}

CtlProcess::~CtlProcess() {
  // A negative fStatus means Wait has not reaped the child, so it is killed first to keep waitpid
  // from blocking.
  if (fPid > 0 && fStatus < 0) {
    kill(fPid, SIGKILL);
    int raw = 0;
    waitpid(fPid, &raw, 0);
  }
  if (fOut >= 0) close(fOut);
  if (fErrFd >= 0) close(fErrFd);
}

// Reads whatever either output has within the timeout; false once both
// have ended or nothing came in time.
bool CtlProcess::Pump(std::chrono::milliseconds timeout) {
  struct pollfd fds[2] = {{fOut, POLLIN, 0}, {fErrFd, POLLIN, 0}};
  if (fOut < 0 && fErrFd < 0) return false;
  const int ready = poll(fds, 2, static_cast<int>(timeout.count()));
  if (ready <= 0) return false;
  int* ends[2] = {&fOut, &fErrFd};
  std::string* sinks[2] = {&fBuffered, &fErr};
  for (int i = 0; i < 2; ++i) {
    // A closed pipe may raise POLLHUP alone; read then returns 0 and the descriptor is retired
    // below.
    if (*ends[i] < 0 || (fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
    char chunk[4096];
    const ssize_t n = read(*ends[i], chunk, sizeof chunk);
    if (n > 0) {
      sinks[i]->append(chunk, static_cast<size_t>(n));
    } else {
      close(*ends[i]);
      *ends[i] = -1;
    }
  }
  return true;
}

// An empty result means a blank line, a timeout or ended output; text without its newline stays in
// fBuffered.
std::string CtlProcess::ReadLine(std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    const size_t newline = fBuffered.find('\n');
    if (newline != std::string::npos) {
      std::string line = fBuffered.substr(0, newline);
      fBuffered.erase(0, newline + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 || (fOut < 0 && fErrFd < 0)) return {};
    if (!Pump(left) && fOut < 0) return {};
  }
}

int CtlProcess::Wait(std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  while (fOut >= 0 || fErrFd >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // The child still runs after this -1, so Wait can be called again.
    if (left.count() <= 0) return -1;
    Pump(left);
  }
  // Both outputs ended: the child has exited or is about to.
  int raw = 0;
  while (waitpid(fPid, &raw, 0) < 0 && errno == EINTR) {
  }
  fStatus = StatusOf(raw);
  return fStatus;
}

int CtlProcess::Interrupt(std::chrono::milliseconds timeout) {
  kill(fPid, SIGINT);
  return Wait(timeout);
}

double CtlProcess::CpuSeconds() const { return orlettest::CpuSeconds(fPid); }

CtlResult RunCtl(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  std::vector<std::string> argv = args;
  argv.insert(argv.begin(), OrletctlPath());
  orlettest::ProgramOptions options;
  options.environment = env;
  options.timeout = std::chrono::seconds(30);
  const orlettest::ProgramResult run = orlettest::RunProgram(argv, options);
  return CtlResult{run.status, run.out, run.err};
}
