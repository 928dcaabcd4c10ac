// The process table as the Process Manager stand-in sees it. Not a platform
// interface: Carbon Events uses it to notice launches with the same view of
// which processes exist as GetNextProcess.
#pragma once

#include <Carbon/Processes.h>

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace CarbonProcessTable {

struct Entry {
  pid_t pid;
  ProcessSerialNumber psn;
  std::string program;  // absolute path of the running program
};

// One visible process, or nothing when it is gone, not visible or not a
// process (a thread id, a zombie, a kernel thread). A visible process runs a
// program that still exists as a file.
std::optional<Entry> Read(pid_t pid);

// The visible process with the smallest id above pid.
std::optional<Entry> NextAfter(pid_t pid);

// Every visible process, in ascending process id.
std::vector<Entry> ReadAll();

// The visible process a real serial number names (same id and start time).
std::optional<Entry> Find(const ProcessSerialNumber& psn);

}  // namespace CarbonProcessTable
