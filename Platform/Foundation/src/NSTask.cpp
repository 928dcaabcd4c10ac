// NSTask on posix_spawn: the launch path runs as it is, with no shell.
#include <Foundation/NSTask.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

extern char** environ;

NSTask::~NSTask() {
  // A task object that goes while its process runs leaves the process be, as
  // the platform does; reap it only if it already ended.
  if (fPid > 0 && !fExited) {
    int status = 0;
    ::waitpid(fPid, &status, WNOHANG);
  }
}

bool NSTask::launch() {
  if (fPid > 0 || fLaunchPath.isNil()) return false;
  const std::string path = fLaunchPath.UTF8String();
  std::vector<std::string> strings;
  strings.push_back(path);
  for (const NSString& argument : fArguments) strings.push_back(argument.UTF8String());
  std::vector<char*> argv;
  for (std::string& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The pipes' descriptors are close-on-exec; dup2 gives the child copies
  // that survive the exec.
  if (fStandardOutput) {
    posix_spawn_file_actions_adddup2(&actions, fStandardOutput->fileHandleForWriting()->fileDescriptor(),
                                     STDOUT_FILENO);
  }
  if (fStandardError) {
    posix_spawn_file_actions_adddup2(&actions, fStandardError->fileHandleForWriting()->fileDescriptor(),
                                     STDERR_FILENO);
  }
  pid_t pid = -1;
  const int result = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (result != 0) return false;
  fPid = pid;
  // The child has its copies: close ours, so that the reader sees end of
  // file once the child is done.
  if (fStandardOutput) fStandardOutput->fileHandleForWriting()->closeFile();
  if (fStandardError) fStandardError->fileHandleForWriting()->closeFile();
  return true;
}

bool NSTask::isRunning() {
  if (fPid <= 0 || fExited) return false;
  int status = 0;
  const pid_t done = ::waitpid(fPid, &status, WNOHANG);
  if (done == fPid) {
    fExited = true;
    fStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
  }
  return true;
}

void NSTask::waitUntilExit() {
  if (fPid <= 0 || fExited) return;
  int status = 0;
  pid_t done;
  do {
    done = ::waitpid(fPid, &status, 0);
  } while (done < 0 && errno == EINTR);
  if (done == fPid) {
    fExited = true;
    fStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
}
