// Running a program as root for the helper tool's command procedures.
#pragma once

#include <CoreFoundation/CFString.h>

#include <string>
#include <vector>

// The most output kept from one program; more is dropped with a note. This
// bounds memory; what fits one response frame is settled after escaping
// (LogText.h).
inline constexpr size_t kRunToolMaxOutput = 256 * 1024;

// Runs path with the arguments (argv[0] is path) as root: real, effective
// and saved user id 0, group 0 and no supplementary groups, a fixed minimal
// environment, standard input /dev/null, standard output and error joined
// into *output, umask 022, default signal dispositions, no other inherited
// descriptor. The caller must be able to become root (effective or saved
// user id 0). Returns 0 and the wait status, or an errno value.
int RunToolAsRoot(const std::string& path, const std::vector<std::string>& arguments, std::string* output,
                  int* waitStatus);

// Bytes as a Core Foundation string: UTF-8, else Mac Roman.
CFOwned<CFStringRef> StringFromBytes(const std::string& bytes);
