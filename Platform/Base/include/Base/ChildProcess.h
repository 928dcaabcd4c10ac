// Starting a program as a child process with chosen standard descriptors,
// and waiting for it: the one fork-and-exec of the stand-ins and the tools.
//
// Everything the child needs (program, argument and environment vectors, the
// descriptors it is to take) is made by the caller before the fork, so that
// between fork and exec the child calls only async-signal-safe functions:
// the caller's own setup step, dup2, close_range, execve and _exit. Nothing
// of the caller beyond the three standard descriptors reaches the program,
// whether or not it was opened close-on-exec.
//
// Ownership: the caller keeps every descriptor it names here and closes its
// own copies when it sees fit (the child has its own after the fork).
//
// Links only the C library, so that a set-user-ID program may use it.
#pragma once

#include <sys/types.h>

namespace base {

struct ChildSetup {
  // What the child's standard input, output and error become: a descriptor
  // of the caller's, or -1 to keep the one the caller has.
  int input = -1;
  int output = -1;
  int error = -1;
  // A step of the caller's own, run in the child before the descriptors
  // are set (changing user, signal dispositions, folder); it may call only
  // async-signal-safe functions. False ends the child with setupFailureStatus.
  bool (*prepare)() = nullptr;
  // Exit statuses of a child that could not set up, or could not execute
  // the program.
  int setupFailureStatus = 127;
  int execFailureStatus = 127;
};

// Forks; the child applies setup, closes every descriptor from 3 up and
// executes program with argv and environment. Returns the child's process
// id, or -1 (errno set) when fork fails.
pid_t StartChild(const char* program, char* const argv[], char* const environment[], const ChildSetup& setup);

// Waits for the child to end, repeating after EINTR. False (errno set) when
// the wait itself fails; *status receives the wait status otherwise.
bool WaitForChild(pid_t child, int* status);

}  // namespace base
