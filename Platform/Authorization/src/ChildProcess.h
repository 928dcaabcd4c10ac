// Starting a helper program (the rights checker, the privileged launcher or
// the tool itself) as a child with a chosen descriptor as its standard input
// and output, and waiting for it: the one fork-and-exec of this library.
//
// Everything the child needs (program, argument and environment vectors) is
// made by the caller before the fork, so between fork and exec the child
// calls only async-signal-safe functions: dup2, close_range, execve, _exit.
#pragma once

#include <sys/types.h>

// Internal to this library; a namespace keeps the names off every program
// that links it.
namespace authorization {

// Forks; the child takes `streams` as descriptors 0 and 1, keeps standard
// error, closes every descriptor from 3 up and executes program with argv
// and environment. A child that cannot do so ends with failureStatus.
// Returns the child's process id, or -1 (errno set) when fork fails. The
// caller keeps `streams` and closes its own copy when it sees fit.
pid_t StartChildOnStreams(const char* program, char* const argv[], char* const environment[], int streams,
                          int failureStatus);

// Waits for the child to end, repeating after EINTR. False when the wait
// itself fails; *status receives the wait status otherwise.
bool WaitForChild(pid_t child, int* status);

}  // namespace authorization
