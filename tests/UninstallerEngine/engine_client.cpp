// A small client of the uninstall engine, run from inside the test bundles
// as their main program (Contents/MacOS/Uninstaller), the way the
// uninstaller's window calls it:
//   Uninstaller [--prune-midi]
// Prints "status=N" on the first line of standard output and then the log
// exactly as the engine returned it; the engine's diagnostics go to
// standard error. Exit status 0 when the engine returned 0, else 1. With
// ENGINE_CLIENT_THREAD_REPORT set, writes to that file how many threads the
// process has once the engine returned (the Process Manager's front-process
// follower aside). It then returns from main as an application does, which
// tears down what the engine's threads use.

#include "Posix.h"
#include "UninstallerEngine.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

// Leaks at exit are not what this client is about (and the helper tool it
// starts may be set-user-ID, where the leak checker cannot run): the leak
// checker of a sanitizer build stays off for it.
extern "C" int __lsan_is_turned_off();
extern "C" int __lsan_is_turned_off() { return 1; }

namespace {

int ThreadsBesidesTheFrontProcessFollower() {
  int count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string name;
    std::getline(std::ifstream(task.path() / "comm"), name);
    if (name != "front-process") ++count;
  }
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  if (PosixIgnoreSIGPIPE() != 0) return 2;
  const bool pruneMIDI = argc == 2 && std::strcmp(argv[1], "--prune-midi") == 0;
  NSString log;
  const OSStatus status = UninstallerEngine(&log, pruneMIDI);
  const std::string text = log.UTF8String();
  std::printf("status=%d\n%s", static_cast<int>(status), text.c_str());
  std::fflush(stdout);
  if (const char* report = std::getenv("ENGINE_CLIENT_THREAD_REPORT")) {
    std::ofstream(report) << ThreadsBesidesTheFrontProcessFollower() << "\n";
  }
  return status == 0 ? 0 : 1;
}
