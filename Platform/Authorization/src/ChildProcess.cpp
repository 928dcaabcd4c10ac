#include "ChildProcess.h"

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace authorization {

pid_t StartChildOnStreams(const char* program, char* const argv[], char* const environment[], int streams,
                          int failureStatus) {
  const pid_t child = fork();
  if (child != 0) return child;
  if (dup2(streams, STDIN_FILENO) < 0 || dup2(streams, STDOUT_FILENO) < 0) _exit(failureStatus);
  // Nothing of the caller beyond the three standard descriptors reaches the
  // program, whether or not it was opened close-on-exec.
  syscall(SYS_close_range, 3U, ~0U, 0U);
  execve(program, argv, environment);
  _exit(failureStatus);
}

bool WaitForChild(pid_t child, int* status) {
  pid_t waited;
  do {
    waited = waitpid(child, status, 0);
  } while (waited < 0 && errno == EINTR);
  return waited == child;
}

}  // namespace authorization
