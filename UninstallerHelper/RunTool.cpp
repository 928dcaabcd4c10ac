#include "RunTool.h"

#include <Base/ChildProcess.h>
#include <Base/UniqueFD.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/pidfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>

namespace {

char kPath[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
char kHome[] = "HOME=/root";
char kLang[] = "LANG=C.UTF-8";
char kShell[] = "SHELL=/bin/sh";
char* const kEnvironment[] = {kPath, kHome, kLang, kShell};

// In the child, before its descriptors are set: root in every user and group
// id, default signal dispositions and an empty mask, umask 022, and "/" as
// the folder. Async-signal-safe calls only.
bool BecomeRootWithDefaults() {
  if (seteuid(0) != 0 || setgroups(0, nullptr) != 0 || setgid(0) != 0 || setuid(0) != 0) return false;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = SIG_DFL;
  for (int sig = 1; sig < 65; ++sig) sigaction(sig, &action, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  umask(022);
  // Its own process group, so that a program over its time goes with
  // whatever it started (a program that leaves its group on purpose stays).
  if (setpgid(0, 0) != 0) return false;
  return chdir("/") == 0;
}

long long NowMilliseconds() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

int RunToolAsRoot(const std::string& path, const std::vector<std::string>& arguments, std::string* output,
                  int* waitStatus, const std::vector<std::string>& extraEnvironment, const RunToolBounds& bounds,
                  RunToolEnding* ending) {
  RunToolEnding ended;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> environment(std::begin(kEnvironment), std::end(kEnvironment));
  for (const std::string& entry : extraEnvironment) environment.push_back(const_cast<char*>(entry.c_str()));
  environment.push_back(nullptr);

  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return errno;
  base::UniqueFD readEnd(pipeFds[0]);
  base::UniqueFD writeEnd(pipeFds[1]);
  base::UniqueFD devNull(open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!devNull) return errno;
  base::ChildSetup setup;
  setup.input = devNull.get();
  setup.output = writeEnd.get();
  setup.error = writeEnd.get();
  setup.prepare = BecomeRootWithDefaults;
  setup.setupFailureStatus = 126;
  setup.execFailureStatus = 127;
  const pid_t child = base::StartChild(path.c_str(), argv.data(), environment.data(), setup);
  if (child < 0) return errno;
  // The child has its copies; ours go, so that reading ends when the program
  // (and whatever inherited its output) is done.
  writeEnd.Reset();
  devNull.Reset();
  // The child's exit is seen on its descriptor while the output is read.
  base::UniqueFD exited(static_cast<int>(pidfd_open(child, 0)));
  if (!exited) {
    const int error = errno;
    kill(child, SIGKILL);
    int status = 0;
    base::WaitForChild(child, &status);
    return error;
  }

  output->clear();
  bool dropped = false;
  bool reaped = false;
  bool outputOpen = true;
  int status = 0;
  int error = 0;
  long long deadline = NowMilliseconds() + bounds.wholeMilliseconds;
  char buffer[4096];
  while (!reaped || outputOpen) {
    const long long left = deadline - NowMilliseconds();
    if (left <= 0) {
      if (reaped) {
        // Something the program started still holds its output.
        ended.outputAbandoned = true;
        break;
      }
      if (ended.killedAfterBound) {
        error = ETIMEDOUT;  // not even SIGKILL ended it in time
        break;
      }
      // Over its time: the program and its group go; what it wrote until
      // then is still read.
      ended.killedAfterBound = true;
      kill(-child, SIGKILL);
      kill(child, SIGKILL);
      deadline = NowMilliseconds() + bounds.graceMilliseconds;
      continue;
    }
    // A descriptor that is done with is left out (negative), so that its
    // hang-up does not wake the wait again and again.
    struct pollfd waitFor[2] = {{reaped ? -1 : exited.get(), POLLIN, 0}, {outputOpen ? readEnd.get() : -1, POLLIN, 0}};
    const int ready = poll(waitFor, 2, static_cast<int>(left < 60000 ? left : 60000));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      error = errno;
      break;
    }
    if (!reaped && (waitFor[0].revents & POLLIN) != 0) {
      if (!base::WaitForChild(child, &status)) {
        error = errno;
        break;
      }
      reaped = true;
      const long long graceEnd = NowMilliseconds() + bounds.graceMilliseconds;
      if (graceEnd < deadline) deadline = graceEnd;
    }
    if (!outputOpen || (waitFor[1].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    const ssize_t n = read(readEnd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) error = errno;
      outputOpen = false;
      if (n < 0) break;
      continue;
    }
    const size_t room = kRunToolMaxOutput - output->size();
    output->append(buffer, static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room);
    if (static_cast<size_t>(n) > room) dropped = true;
  }
  readEnd.Reset();
  if (dropped) output->append("\n[output shortened]\n");
  if (!reaped) {
    // Reading failed before the program ended: it goes, so that the wait
    // below cannot hang.
    kill(-child, SIGKILL);
    kill(child, SIGKILL);
    if (!base::WaitForChild(child, &status) && error == 0) error = errno;
  }
  *waitStatus = status;
  if (ending != nullptr) *ending = ended;
  return error;
}

CFOwned<CFStringRef> StringFromBytes(const std::string& bytes) {
  CFOwned<CFStringRef> text =
      CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(bytes.data()),
                              static_cast<CFIndex>(bytes.size()), kCFStringEncodingUTF8, false);
  if (!text)
    text = CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(bytes.data()),
                                   static_cast<CFIndex>(bytes.size()), kCFStringEncodingMacRoman, false);
  return text;
}
