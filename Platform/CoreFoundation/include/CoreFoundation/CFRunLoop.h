// Core Foundation stand-in: run loops.
//
// Each thread has one run loop, made on first use. A run loop waits (poll) on
// the descriptors of its sources in the mode it runs in and calls each
// source's callout on its own thread when the descriptor becomes readable.
// CFRunLoopStop only writes to the loop's wake-up descriptor, so it is
// async-signal-safe and may be called from any thread; a stop that arrives
// while the loop is not running makes its next run return at once.
#pragma once

#include <CoreFoundation/CFBase.h>
#include <CoreFoundation/CFString.h>

struct __CFRunLoop : __CFType {
 protected:
  __CFRunLoop() = default;
};
typedef __CFRunLoop* CFRunLoopRef;

struct __CFRunLoopSource : __CFType {
 protected:
  __CFRunLoopSource() = default;
};
typedef __CFRunLoopSource* CFRunLoopSourceRef;

typedef CFStringRef CFRunLoopMode;
extern const CFRunLoopMode kCFRunLoopDefaultMode;
extern const CFRunLoopMode kCFRunLoopCommonModes;

typedef SInt32 CFRunLoopRunResult;
enum : CFRunLoopRunResult {
  kCFRunLoopRunFinished = 1,       // no source in the mode
  kCFRunLoopRunStopped = 2,        // CFRunLoopStop
  kCFRunLoopRunTimedOut = 3,
  kCFRunLoopRunHandledSource = 4,  // returnAfterSourceHandled and a source ran
};

CFTypeID CFRunLoopGetTypeID();
CFTypeID CFRunLoopSourceGetTypeID();

// Borrowed; live as long as the thread. Once the calling thread's loop
// exists (after its first CFRunLoopGetCurrent), this call is
// async-signal-safe; the first call allocates. A signal handler stops the
// loop of the thread the signal lands on, so a program that stops its main
// loop from a handler blocks the signal in its other threads.
CFRunLoopRef CFRunLoopGetCurrent();
CFRunLoopRef CFRunLoopGetMain();

// Runs in kCFRunLoopDefaultMode until stopped or until it has no source.
void CFRunLoopRun();
CFRunLoopRunResult CFRunLoopRunInMode(CFRunLoopMode mode, CFTimeInterval seconds,
                                      Boolean returnAfterSourceHandled);
void CFRunLoopStop(CFRunLoopRef rl);  // async-signal-safe
void CFRunLoopWakeUp(CFRunLoopRef rl);

void CFRunLoopAddSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFRunLoopMode mode);
void CFRunLoopRemoveSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFRunLoopMode mode);
Boolean CFRunLoopContainsSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFRunLoopMode mode);
// Removes the source from every run loop; its callout is never called again.
void CFRunLoopSourceInvalidate(CFRunLoopSourceRef source);
Boolean CFRunLoopSourceIsValid(CFRunLoopSourceRef source);

// Stand-in only (for the other platform stand-ins, not for the system's code):
// a source that calls `callout(fd, info)` on the run loop's thread whenever fd
// is readable, at end of file or in error (poll's POLLIN, POLLHUP, POLLERR):
// the callout must read, or remove the source, or it is called again at once.
// A source removed or invalidated (even by another callout of the same round)
// is never called again. The descriptor stays the caller's; one closed while
// its source is still added is no longer watched.
typedef void (*CFRunLoopDescriptorCallOut)(int fd, void* info);
CFOwned<CFRunLoopSourceRef> CFRunLoopSourceCreateWithDescriptor(CFAllocatorRef alloc, int fd,
                                                                CFRunLoopDescriptorCallOut callout,
                                                                void* info);

// Stand-in only (for the other platform stand-ins, not for the system's code):
// the AppKit stand-in marks a process whose main run loop serves windows, so
// that a stand-in whose calls wait on another process (the IOKit one on the
// kernel) gives up soon enough for the windows to keep answering.
void CFRunLoopStandInSetMainLoopServesWindows();
Boolean CFRunLoopStandInMainLoopServesWindows();
