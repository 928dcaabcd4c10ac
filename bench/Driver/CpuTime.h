// CPU time for the benchmarks that set a share of a core against a limit:
// this process's (or thread's) clock, and another process's from /proc, so
// the kernel's (orletsim's) share of a call is counted too.
#pragma once

#include "ProcFacts.h"

#include <sys/types.h>
#include <time.h>

#include <algorithm>

inline double CpuSeconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// CPU seconds a process has used (user + system), from /proc; 0 when unknown.
inline double ProcessCpuSeconds(pid_t pid) { return std::max(0.0, orlettest::CpuSeconds(pid)); }
