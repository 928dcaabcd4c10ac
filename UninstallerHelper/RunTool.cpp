#include "RunTool.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

char kPath[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
char kHome[] = "HOME=/root";
char kLang[] = "LANG=C.UTF-8";
char kShell[] = "SHELL=/bin/sh";
char* const kEnvironment[] = {kPath, kHome, kLang, kShell, nullptr};

}  // namespace

int RunToolAsRoot(const std::string& path, const std::vector<std::string>& arguments, std::string* output,
                  int* waitStatus) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return errno;
  const int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (devNull < 0) {
    const int error = errno;
    close(pipeFds[0]);
    close(pipeFds[1]);
    return error;
  }
  const pid_t child = fork();
  if (child < 0) {
    const int error = errno;
    close(pipeFds[0]);
    close(pipeFds[1]);
    close(devNull);
    return error;
  }
  if (child == 0) {
    // Async-signal-safe calls only.
    if (seteuid(0) != 0 || setgroups(0, nullptr) != 0 || setgid(0) != 0 || setuid(0) != 0) _exit(126);
    if (dup2(devNull, STDIN_FILENO) < 0 || dup2(pipeFds[1], STDOUT_FILENO) < 0 ||
        dup2(pipeFds[1], STDERR_FILENO) < 0)
      _exit(126);
    syscall(SYS_close_range, 3U, ~0U, 0U);
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = SIG_DFL;
    for (int sig = 1; sig < 65; ++sig) sigaction(sig, &action, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    umask(022);
    if (chdir("/") != 0) _exit(126);
    execve(path.c_str(), argv.data(), kEnvironment);
    _exit(127);
  }
  close(pipeFds[1]);
  close(devNull);
  output->clear();
  bool dropped = false;
  char buffer[4096];
  int error = 0;
  for (;;) {
    const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = errno;
      break;
    }
    if (n == 0) break;
    const size_t room = kRunToolMaxOutput - output->size();
    output->append(buffer, static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room);
    if (static_cast<size_t>(n) > room) dropped = true;
  }
  close(pipeFds[0]);
  if (dropped) output->append("\n[output shortened]\n");
  int status = 0;
  pid_t waited;
  do {
    waited = waitpid(child, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited < 0 && error == 0) error = errno;
  *waitStatus = status;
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
