// What /proc tells about a running process, read the same way by every suite
// and benchmark that watches one: its CPU time, a field of its stat line or
// status file, its context switches summed over its threads, and how many
// threads and descriptors it has. Each reading is one snapshot; a process
// that has gone gives the "unknown" value named below.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace orlettest {

// Field `number` of /proc/PID/stat as proc(5) numbers them (1 is the process
// ID, 14 utime, 22 starttime); the command name may hold blanks and
// parentheses. None when the process is gone or the field does not exist.
std::optional<std::uint64_t> StatField(pid_t pid, int number);
// User plus system CPU time in seconds; -1 when unknown.
double CpuSeconds(pid_t pid);
// The number after "NAME:" in /proc/PID/status (VmRSS in KiB, Threads); -1
// when unknown.
long StatusNumber(pid_t pid, const char* name);
// Voluntary context switches of all the process's threads, and with
// involuntary ones too when asked; -1 when unknown.
long ContextSwitches(pid_t pid, bool countInvoluntary);
// Entries of /proc/PID/task and /proc/PID/fd; -1 when unknown.
int ThreadCount(pid_t pid);
int DescriptorCount(pid_t pid);

}  // namespace orlettest
