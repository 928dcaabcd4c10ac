// orletctl: the Orlet's levels and status for terminals and scripts.
#include "CommandLine.h"
#include "Commands.h"
#include "Help.h"

#include <Base/OrletRoot.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Watch is the fall-through, so a command added to the parser without a line here would start the
// endless watch loop.
CommandResult Dispatch(const Invocation& invocation) {
  const std::string& command = invocation.command;
  if (command == "status") return RunStatus(invocation);
  if (command == "get") return RunGet(invocation);
  if (command == "set") return RunSet(invocation);
  if (command == "restore") return RunRestore(invocation);
  if (command == "save") return RunSave(invocation);
  if (command == "paths") return RunPaths(invocation);
  return RunWatch(invocation);
}

}  // namespace

int main(int argc, char** argv) {
  Invocation invocation;
  CommandResult result = ParseCommandLine(argc, argv, &invocation);
  if (result.status == kExitSuccess) {
    // Version is tested before help, so it wins when both are given. Both return before ORLET_ROOT
    // is read and therefore work even when that root is unusable.
    if (invocation.version) {
      std::printf("orletctl %s\n", ORLET_VERSION);
      return kExitSuccess;
    }
    if (invocation.help) {
      std::fputs(HelpText(invocation.command).c_str(), stdout);
      return kExitSuccess;
    }
    // The platform's folders and the driver's path hang below ORLET_ROOT.
    const base::OrletRoot root = base::ReadOrletRoot();
    // Replaces the parse result, so one error path below serves parsing, the root and the command.
    result = root.usable ? Dispatch(invocation) : CommandResult::Failure(root.error);
  }
  if (result.status != kExitSuccess) {
    // Errors go to stderr, which keeps stdout clean for scripts that read JSON.
    std::fprintf(stderr, "orletctl: %s\n", result.error.c_str());
    if (result.status == kExitUsage) std::fprintf(stderr, "%s\n", UsageHint(invocation.command).c_str());
  }
  std::fflush(stdout);
  return result.status;
}
