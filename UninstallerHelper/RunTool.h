// Running a program as root for the helper tool's command procedures.
#pragma once

#include <CoreFoundation/CFString.h>

#include <string>
#include <vector>

// The most output kept from one program; more is dropped with a note. This
// bounds memory; what fits one response frame is settled after escaping
// (LogText.h).
inline constexpr size_t kRunToolMaxOutput = 256 * 1024;

// How long one program may take. A program that has exited may have left a
// background child holding its output: reading stops `grace` after the
// program's exit. A program still running after `whole` is killed, with its
// process group.
struct RunToolBounds {
  int graceMilliseconds = 2000;
  int wholeMilliseconds = 10 * 60 * 1000;
};

// How a run ended beyond its wait status.
struct RunToolEnding {
  bool outputAbandoned = false;  // something the program started still held its output
  bool killedAfterBound = false;  // the program ran longer than the whole bound
};

// Runs path with the arguments (argv[0] is path) as root: real, effective
// and saved user id 0, group 0 and no supplementary groups, a fixed minimal
// environment (plus `extraEnvironment`, "NAME=value" entries), standard
// input /dev/null, standard output and error joined into *output, umask 022,
// default signal dispositions, its own process group, no other inherited
// descriptor. The caller must be able to become root (effective or saved
// user id 0). Returns 0 and the wait status, or an errno value.
int RunToolAsRoot(const std::string& path, const std::vector<std::string>& arguments, std::string* output,
                  int* waitStatus, const std::vector<std::string>& extraEnvironment = {},
                  const RunToolBounds& bounds = {}, RunToolEnding* ending = nullptr);

// Bytes as a Core Foundation string: UTF-8, else Mac Roman.
CFOwned<CFStringRef> StringFromBytes(const std::string& bytes);
