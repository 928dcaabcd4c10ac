// A small client of the uninstall engine, run from inside the test bundles
// as their main program (Contents/MacOS/Uninstaller), the way the
// uninstaller's window calls it:
//   Uninstaller [--prune-midi]
// Prints "status=N" on the first line of standard output and then the log
// exactly as the engine returned it; the engine's diagnostics go to
// standard error. Exit status 0 when the engine returned 0, else 1.

#include "Posix.h"
#include "UninstallerEngine.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (PosixIgnoreSIGPIPE() != 0) return 2;
  const bool pruneMIDI = argc == 2 && std::strcmp(argv[1], "--prune-midi") == 0;
  NSString log;
  const OSStatus status = UninstallerEngine(&log, pruneMIDI);
  const std::string text = log.UTF8String();
  std::printf("status=%d\n%s", static_cast<int>(status), text.c_str());
  std::fflush(stdout);
  std::fflush(stderr);
  // The engine's watcher thread may still wait in its event loop; the
  // process ends without tearing down what that thread uses.
  _exit(status == 0 ? 0 : 1);
}
