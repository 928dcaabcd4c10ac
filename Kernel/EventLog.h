// The kernel's event log on standard error: one line per event.
//
// Lines wait in memory until the server has answered the request that made
// them, so a watching client is told and the caller answered before the
// kernel spends time on its log. FlushKernelLog writes them in order, each
// with its own write(2); the server calls it after each reply and before
// anything else it writes to stderr.
#pragma once

namespace orletsim {

// On by default; the fuzzer turns it off.
void SetKernelLogging(bool on);
bool KernelLogging();
// The program named at the start of each line ("orletsim" unless told).
void SetKernelLogName(const char* program);
void FlushKernelLog();

// One event line, the program's name, ": " and at most 1023 bytes of text.
void Log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace orletsim
