/*
 * Spawns a child with its standard input and output on two pipes, then trades lines with it until
 * it is reaped. The constructor leaves fPid at -1 when a pipe or the spawn fails, and the other
 * methods take a positive fPid to mean a child still to be reaped. Terminate and the destructor
 * both end in CloseAndWait, which sets fPid back to -1.
 */
#include "TestChild.h"

#include <Base/FileIO.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

extern char** environ;

TestChild::TestChild(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnvironment) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  base::UniqueFD childInput(fds[0]);
  fInput.Reset(fds[1]);
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  fOutput.Reset(fds[0]);
  base::UniqueFD childOutput(fds[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 clears close-on-exec on descriptors 0 and 1 only, so the child does not inherit our write
  // end of its own input, which would keep it from ever seeing the end.
  posix_spawn_file_actions_adddup2(&actions, childInput.get(), 0);
  posix_spawn_file_actions_adddup2(&actions, childOutput.get(), 1);

  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  for (char** entry = environ; *entry != nullptr; ++entry) env.push_back(*entry);
  for (const std::string& entry : extraEnvironment) env.push_back(const_cast<char*>(entry.c_str()));
  env.push_back(nullptr);

  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), env.data()) == 0) fPid = pid;
  posix_spawn_file_actions_destroy(&actions);
}

TestChild::~TestChild() {
  if (fPid > 0) Terminate();
}

std::optional<std::string> TestChild::ReadLine(int timeoutMilliseconds) {
  for (;;) {
    // One read may bring several lines: from "a\nb\nc" this returns "a" and keeps "b\nc" for later
    // calls.
    const size_t newline = fBuffered.find('\n');
    if (newline != std::string::npos) {
      std::string line = fBuffered.substr(0, newline);
      fBuffered.erase(0, newline + 1);
      return line;
    }
    pollfd ready{fOutput.get(), POLLIN, 0};
    const int got = poll(&ready, 1, timeoutMilliseconds);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    char chunk[512];
    const ssize_t length = read(fOutput.get(), chunk, sizeof chunk);
    if (length < 0 && errno == EINTR) continue;
    if (length <= 0) return std::nullopt;
    fBuffered.append(chunk, static_cast<size_t>(length));
  }
}

bool TestChild::WriteLine(const std::string& line) {
  const std::string text = line + "\n";
  return base::WriteAll(fInput.get(), text.data(), text.size()) == 0;
}

int TestChild::CloseAndWait() {
  // Must come before waitpid: a child that reads until its input ends would otherwise never exit.
  fInput.Reset();
  int status = -1;
  while (fPid > 0 && waitpid(fPid, &status, 0) < 0 && errno == EINTR) {
  }
  fPid = -1;
  return status;
}

void TestChild::Terminate() {
  if (fPid <= 0) return;
  kill(fPid, SIGTERM);
  CloseAndWait();
}
