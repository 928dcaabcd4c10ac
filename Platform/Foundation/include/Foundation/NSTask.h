// Foundation stand-in: child processes.
//
// The task runs the launch path itself (no shell, no PATH search) with the
// arguments as they are, in the caller's environment and working folder.
// Standard output and standard error each go to the pipe given for them (one
// pipe may take both), else to the caller's.
#pragma once

#include <Foundation/NSFileHandle.h>
#include <Foundation/NSObject.h>
#include <Foundation/NSString.h>

#include <sys/types.h>

#include <memory>
#include <vector>

class NSTask : public NSObject {
 public:
  NSTask() = default;
  ~NSTask() override;

  void setLaunchPath(const NSString& path) { fLaunchPath = path; }
  void setArguments(std::vector<NSString> arguments) { fArguments = std::move(arguments); }
  void setStandardOutput(std::shared_ptr<NSPipe> pipe) { fStandardOutput = std::move(pipe); }
  void setStandardError(std::shared_ptr<NSPipe> pipe) { fStandardError = std::move(pipe); }
  const NSString& launchPath() const { return fLaunchPath; }

  // Starts the process. The platform raises an exception when the path
  // cannot be run; here launch returns false and the task stays not running.
  bool launch();
  bool isRunning();
  // Waits for the process to end (its exit status is then known).
  void waitUntilExit();
  // The exit status, or 128 + the signal for a process ended by a signal.
  int terminationStatus() const { return fStatus; }
  pid_t processIdentifier() const { return fPid; }

 private:
  NSString fLaunchPath;
  std::vector<NSString> fArguments;
  std::shared_ptr<NSPipe> fStandardOutput;
  std::shared_ptr<NSPipe> fStandardError;
  pid_t fPid = -1;
  bool fExited = false;
  int fStatus = 0;
};
