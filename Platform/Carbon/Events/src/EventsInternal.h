// Shared between the handler registry and the event loop.
#pragma once

#include <Carbon/CarbonEvents.h>

#include <map>
#include <string>

struct OpaqueEventRef {
  OSType eventClass;
  UInt32 eventKind;
  ProcessSerialNumber processID;
};

namespace CarbonEventsInternal {

// What a loop last saw of one process: a change of start time (a new process
// with a reused id) or of program (exec) is a launch.
struct SeenProcess {
  UInt32 start;
  std::string program;
};
using ProcessSnapshot = std::map<pid_t, SeenProcess>;

ProcessSnapshot SnapshotProcesses();

// The processes at the latest installation of a launch handler, so that a
// loop started after it also reports what was launched in between (the
// platform queues such events); a fresh snapshot when no handler asked.
ProcessSnapshot LaunchBaseline();

// Hands the event to the installed handlers, newest first, on this thread.
void Dispatch(OpaqueEventRef& event);

}  // namespace CarbonEventsInternal
