/*
 * Forks, sets up and executes a program in the child, and reaps it in the parent: the positive id
 * StartChild returns is what WaitForChild takes.
 */
#include <Base/ChildProcess.h>

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace base {

namespace {

// In the child: makes `from` descriptor `to`, unless -1 asks to keep it.
bool TakeAs(int from, int to) { return from < 0 || dup2(from, to) >= 0; }

}  // namespace

pid_t StartChild(const char* program, char* const argv[], char* const environment[], const ChildSetup& setup) {
  const pid_t child = fork();
  if (child != 0) return child;
  // _exit, unlike exit, leaves the caller's atexit handlers and copied stdio buffers alone.
  if (setup.prepare != nullptr && !setup.prepare()) _exit(setup.setupFailureStatus);
  if (!TakeAs(setup.input, STDIN_FILENO) || !TakeAs(setup.output, STDOUT_FILENO) ||
      !TakeAs(setup.error, STDERR_FILENO))
    _exit(setup.setupFailureStatus);
  // Must follow the dup2 calls: a source descriptor of 3 or higher is closed here.
  syscall(SYS_close_range, 3U, ~0U, 0U);
  execve(program, argv, environment);
  _exit(setup.execFailureStatus);
}

bool WaitForChild(pid_t child, int* status) {
  pid_t waited;
  do {
    waited = waitpid(child, status, 0);
  } while (waited < 0 && errno == EINTR);
  return waited == child;
}

}  // namespace base
