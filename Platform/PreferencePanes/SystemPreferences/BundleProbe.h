// Loading a pane's library runs its constructors inside the host, and one
// that aborts or crashes would end the host without a word. So the host
// first loads the library in a child process, while it is still a single
// thread (before Qt starts), and names the bundle and the reason when the
// child does not survive the load. The library's constructors thus run
// twice: once in the child, once in the host.
//
// Once the host itself runs a pane's code (initWithBundle:, the layout, the
// lifecycle calls), a crash there is reported on standard error with the
// bundle's name before the host ends with that signal.
#pragma once

#include "PaneSearch.h"

#include <string>

// Empty when the bundle's library loads in a child process (or when the
// bundle has no library: the host's own load then says why), else why not,
// as a phrase: "its library crashed while loading (Segmentation fault)".
// Call it before any thread is started.
std::string ProbePaneLibrary(const PaneLocation& pane);

// From now on a crash of the process (SIGSEGV, SIGBUS, SIGILL, SIGFPE,
// SIGABRT) first writes "SystemPreferences: the preference pane "NAME"
// crashed (REASON)" to standard error.
void ReportCrashesOfPane(const PaneLocation& pane);
