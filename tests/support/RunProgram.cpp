/*
 * Runs a program to its end with given input, environment and time limit, and collects its output
 * and status. RunProgram prepares three pipes, spawns the child and then serves all three from a
 * single poll loop, so that neither side can block the other on a full pipe. EnvironmentWith and
 * ExecArray build the arrays for the spawn, WriteWithoutSigpipe feeds the input, and StatusOf
 * turns the wait status into one number. Failures before the child runs are reported as text in
 * the result's err.
 */
#include "RunProgram.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace orlettest {
namespace {

using Clock = std::chrono::steady_clock;

void CloseIfOpen(int& fd) {
  if (fd >= 0) (void)close(fd);
  fd = -1;
}

int StatusOf(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  // Follows the shell's custom: a program ended by SIGKILL (9) gives 137.
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return -1;
}

// A program that leaves without reading all its input makes the write fail
// with EPIPE; the SIGPIPE that comes with it is held and dropped, so that it
// does not end the test program.
ssize_t WriteWithoutSigpipe(int fd, const char* bytes, size_t size) {
  sigset_t pipe, old;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, &old);
  const ssize_t n = write(fd, bytes, size);
  // Saved because the calls below may change errno, and the caller decides by it whether to try
  // again or to close the pipe.
  const int error = errno;
  // If the caller already had SIGPIPE blocked, a pending one may be its own and is left alone. The
  // zero timeout makes sigtimedwait return at once.
  if (n < 0 && error == EPIPE && !sigismember(&old, SIGPIPE)) {
    const struct timespec now = {0, 0};
    (void)sigtimedwait(&pipe, nullptr, &now);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = error;
  return n;
}

}  // namespace

std::vector<std::string> EnvironmentWith(const std::vector<std::string>& overrides) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    bool replaced = false;
    // Names are compared up to the "=", so the override "PATH=/b" removes an inherited "PATH=/a"
    // and the program sees a single PATH.
    for (const std::string& o : overrides) replaced = replaced || o.substr(0, o.find('=')) == name;
    if (!replaced) env.push_back(text);
  }
  env.insert(env.end(), overrides.begin(), overrides.end());
  return env;
}

// The pointers lead into the caller's strings, which must outlive the array and stay unchanged
// while it is in use. The null at the end is what exec needs to find the end of the list.
std::vector<char*> ExecArray(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& text : strings) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

ProgramResult RunProgram(const std::vector<std::string>& args, const ProgramOptions& options) {
  ProgramResult result;
  if (args.empty()) {
    result.err = "no program to run";
    return result;
  }
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0) {
    result.err = std::string("pipe2: ") + std::strerror(errno);
    return result;
  }
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    result.err = std::string("pipe2: ") + std::strerror(errno);
    close(in[0]);
    close(in[1]);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copies on 0, 1 and 2 stay open across exec while the original pipe ends close. Otherwise
  // the child would hold the write end of its own input and never see it end.
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  // A writer to the standard input must not die of SIGPIPE when the program
  // leaves without reading it: the child starts with the default handling.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  std::vector<std::string> argStrings = args;
  std::vector<std::string> envStrings =
      options.inheritEnvironment ? EnvironmentWith(options.environment) : options.environment;
  std::vector<char*> argv = ExecArray(argStrings);
  std::vector<char*> envp = ExecArray(envStrings);
  pid_t pid = -1;
  // A name without a slash is looked up in PATH. The result is an error number, so errno is not
  // consulted.
  const int spawned = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // The child's ends must be closed here, or reading its output would never come to an end of
  // file.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // Output, error and input in this order; fds uses the same indexes, and sinks the first two.
  int ends[3] = {out[0], err[0], in[1]};
  if (spawned != 0) {
    for (int& fd : ends) CloseIfOpen(fd);
    result.err = "cannot start " + args[0] + ": " + std::strerror(spawned);
    return result;
  }
  // Our end of the input is written without blocking, so that a program
  // that writes much before it reads cannot hold both of us.
  if (options.input.empty()) {
    // With nothing to send, closing at once lets a program that reads its input see the end of it.
    CloseIfOpen(ends[2]);
  } else {
    (void)fcntl(ends[2], F_SETFL, fcntl(ends[2], F_GETFL) | O_NONBLOCK);
  }
  size_t written = 0;
  std::string* sinks[2] = {&result.out, &result.err};
  const Clock::time_point deadline = Clock::now() + options.timeout;
  bool timedOut = false;
  while (ends[0] >= 0 || ends[1] >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    // A closed end is -1, which poll skips and reports with no events, so the three places keep
    // their meaning throughout.
    pollfd fds[3] = {{ends[0], POLLIN, 0}, {ends[1], POLLIN, 0}, {ends[2], POLLOUT, 0}};
    if (poll(fds, 3, static_cast<int>(left.count())) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, a hang-up too: what is left in the pipe is still delivered
      // before read gives 0 and the end is closed.
      if (ends[i] < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(ends[i], buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        CloseIfOpen(ends[i]);
      }
    }
    if (ends[2] >= 0 && fds[2].revents != 0) {
      const ssize_t n = WriteWithoutSigpipe(ends[2], options.input.data() + written, options.input.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      // A full pipe or an interrupted call is tried again in a later round from the offset in
      // written. Other errors, such as EPIPE, end the sending, and after the last byte closing is
      // what tells the program that its input is complete.
      if ((n < 0 && errno != EINTR && errno != EAGAIN) || written == options.input.size()) CloseIfOpen(ends[2]);
    }
  }
  for (int& fd : ends) CloseIfOpen(fd);
  // The child has not been waited for yet, so its ID cannot have passed to another process.
  if (timedOut) (void)kill(pid, SIGKILL);
  int raw = 0;
  while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
  }
  if (timedOut) {
    // What the program printed before the limit stays in out and err; this note is added after it.
    result.err += "\n" + args[0] + " did not end in time and was killed";
    return result;  // status stays -1
  }
  result.status = StatusOf(raw);
  return result;
}

}  // namespace orlettest
