// Carbon stand-in: the Process Manager calls the uninstaller uses.
//
// A process serial number names one run of one program: the low half is the
// process id and the high half is derived from the process's start time (never
// 0), so a number does not come to name a later process that reuses the id.
// The pseudo numbers kNoProcess and kSystemProcess have a high half of 0.
//
// The processes listed are those of the process table (/proc) whose program
// this account may inspect (its /proc/PID/exe can be read): the account's own
// processes, or every process for root. Kernel threads and zombies have no
// program and are never listed.
//
// Results besides noErr: procNotFound (-600) when the process is gone or not
// visible, or at the end of the list; paramErr (-50) for a null argument or a
// pseudo number where a process is needed; fnfErr (-43) when a bundle folder
// is missing; connectionInvalid (-609) when no window server (X display) can
// be reached.
#pragma once

#include <Carbon/FSRef.h>
#include <MacTypes.h>

#include <sys/types.h>

struct ProcessSerialNumber {
  UInt32 highLongOfPSN;
  UInt32 lowLongOfPSN;
};

enum : UInt32 {
  kNoProcess = 0,      // {0, kNoProcess}: before the first process of the list
  kSystemProcess = 1,  // {0, kSystemProcess}: the system itself
};

enum : OSErr {
  procNotFound = -600,
  appIsDaemon = -606,
  connectionInvalid = -609,
};

// Steps from *psn to the next process of the list (ascending process id);
// from {0, kNoProcess} to the first. The process *psn names need not still
// run, so a walk goes on when one process ends during it. procNotFound after
// the last process.
OSErr GetNextProcess(ProcessSerialNumber* psn);

// The process id behind a serial number, and the serial number of a process.
OSStatus GetProcessPID(const ProcessSerialNumber* psn, pid_t* pid);
OSStatus GetProcessForPID(pid_t pid, ProcessSerialNumber* psn);

// The bundle that holds the process's program: the nearest `Name.app` whose
// Contents/MacOS/ folder holds it, or, for a program outside any bundle, the
// folder that holds it (as CFBundleGetMainBundle does for a bare program).
// The session's polkit authentication agent (see README.md for the programs
// recognised) is the system's authentication agent here: it is reported at a
// bundle of the platform whose identifier is "com.apple.securityagent".
OSStatus GetProcessBundleLocation(const ProcessSerialNumber* psn, FSRef* location);

// Brings the process's windows to the front through the window manager
// (EWMH _NET_ACTIVE_WINDOW on the display named by DISPLAY); without a
// window manager the windows are raised and focused directly. The process
// stays the front one for the next kFrontProcessFollowSeconds: windows it
// maps meanwhile come to the front as they appear, so a process without a
// window yet is made front too. That follow runs on a thread of the Process
// Manager's own, named "front-process", and ends early when the process ends
// or another process is made front; the process waits for it at exit.
inline constexpr int kFrontProcessFollowSeconds = 20;
OSErr SetFrontProcess(const ProcessSerialNumber* psn);
