#include "RunTool.h"

#include <Base/ChildProcess.h>
#include <Base/UniqueFD.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

char kPath[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
char kHome[] = "HOME=/root";
char kLang[] = "LANG=C.UTF-8";
char kShell[] = "SHELL=/bin/sh";
char* const kEnvironment[] = {kPath, kHome, kLang, kShell, nullptr};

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
  return chdir("/") == 0;
}

}  // namespace

int RunToolAsRoot(const std::string& path, const std::vector<std::string>& arguments, std::string* output,
                  int* waitStatus) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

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
  const pid_t child = base::StartChild(path.c_str(), argv.data(), kEnvironment, setup);
  if (child < 0) return errno;
  // The child has its copies; ours go, so that reading ends when the program
  // (and whatever inherited its output) is done.
  writeEnd.Reset();
  devNull.Reset();
  output->clear();
  bool dropped = false;
  char buffer[4096];
  int error = 0;
  for (;;) {
    const ssize_t n = read(readEnd.get(), buffer, sizeof buffer);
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
  readEnd.Reset();
  if (dropped) output->append("\n[output shortened]\n");
  int status = 0;
  if (!base::WaitForChild(child, &status) && error == 0) error = errno;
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
