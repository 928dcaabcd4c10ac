// The helper-tool framework: an unprivileged application has one request
// carried out with administrator rights by a helper tool that it starts as
// a child, over a UNIX-domain stream socket on the tool's standard input and
// output.
//
// Errors: every fallible function returns 0, a positive errno value, a
// negative Mac OS / Core Foundation / Authorization status, or one of the
// kHelperErr numbers. Out-parameters that receive an object must be empty on
// entry and hold an object exactly when the result is 0. Null arguments,
// negative descriptors and non-empty out-parameters are programming errors
// (Assert.h).
//
// Threading: single-threaded use; the client blocks its thread until the
// tool has exited. SIGPIPE must be ignored (PosixIgnoreSIGPIPE) before any
// function here writes.
#pragma once

#include <Carbon/FSRef.h>
#include <Carbon/Folders.h>
#include <CoreFoundation/CFArray.h>
#include <CoreFoundation/CFBundle.h>
#include <CoreFoundation/CFDictionary.h>
#include <CoreFoundation/CFString.h>
#include <CoreFoundation/CFURL.h>
#include <Security/Authorization.h>

#include <sys/types.h>

enum : int {
  kHelperErrInternal = 5361,
  kHelperErrDenied = 5362,
  kHelperErrCanceled = 5363,
  kHelperErrFailed = 5364,
  kHelperErrFolderUnsuitable = 5370,
  kHelperErrWrongType = 5401,
};

// Response key: array of descriptor numbers.
#define kPrivSecFDs CFSTR("com.corvane.PrivSec.FDs")
// Response key: the command's result, a signed 32-bit number.
#define kPrivSecErrorNumber CFSTR("com.corvane.PrivSec.ErrorNumber")

// A frame's text is at most this long.
inline constexpr long kPrivSecMaxFrameLength = 1024 * 1024;

// ---- Client ---------------------------------------------------------------

int PrivSecExecuteRequestInHelperTool(CFURLRef helperTool, AuthorizationRef authorization, CFDictionaryRef request,
                                      CFOwned<CFDictionaryRef>* response);
// -4960 when the entry is missing or not a signed 32-bit number.
int PrivSecGetErrorFromResponse(CFDictionaryRef response);
// Closes every descriptor the array names; null does nothing.
void PrivSecCloseDescriptorArray(CFArrayRef descriptors);
int PrivSecErrorToHelperToolResult(int error);
int PrivSecHelperToolResultToError(int status);

// ---- Framing --------------------------------------------------------------

int CopyDictionaryFromDescriptor(int fd, CFOwned<CFDictionaryRef>* dictionary);
int WriteDictionaryToDescriptor(CFDictionaryRef dictionary, int fd);
// Reads a frame and the descriptors it names, and renumbers the array to
// the descriptors as they arrived here (close-on-exec, owned by the caller).
int CopyDictionaryTranslatingDescriptors(int fd, CFOwned<CFDictionaryRef>* dictionary);
// Writes the frame, then each descriptor of its array in order.
int WriteDictionaryAndDescriptors(CFDictionaryRef dictionary, int fd);
// Repeats a wait that ended with ECHILD or EINTR once.
void CheckWaitForDebuggerInterference(int* error, pid_t pid, int* status);

// ---- Placement ------------------------------------------------------------

int PrivSecCopyHelperToolURLFromBundle(CFBundleRef bundle, CFStringRef templateToolName, OSType folderType,
                                       CFStringRef subFolderName, CFStringRef toolName,
                                       CFOwned<CFURLRef>* toolURL);
int CreateURLToNewHelperToolInFolder(OSType folderType, CFStringRef subFolderName, CFStringRef toolName,
                                     CFURLRef templateTool, CFOwned<CFURLRef>* toolURL);
int CopyHelperToolURL(FSVolumeRefNum domain, OSType folderType, CFStringRef subFolderName, CFStringRef toolName,
                      bool createFolder, CFOwned<CFURLRef>* toolURL);
int CheckHelperTool(CFURLRef templateTool, CFURLRef tool, bool* looksOK);
int PrivSecIsFolderIgnoringOwnership(const FSRef* folder, bool* ignoringOwnership);
int PrivSecIsFolderIgnoringSetUID(const FSRef* folder, bool* ignoringSetUID);

// ---- Tool runtime ---------------------------------------------------------

// The tool's command: request read-only; *response empty on entry, and the
// runtime owns what the procedure leaves there.
typedef long (*PrivSecCommandProc)(AuthorizationRef authorization, CFDictionaryRef request,
                                   CFOwned<CFDictionaryRef>* response);

enum : unsigned {
  kPrivSecKeepArg0Mask = 0x001,
  kPrivSecKeepEnvironmentMask = 0x002,
  kPrivSecKeepStandardFilesMask = 0x004,
  kPrivSecKeepOtherFilesMask = 0x008,
  kPrivSecKeepSignalsMask = 0x010,
  kPrivSecKeepUmaskMask = 0x020,
  kPrivSecKeepNiceMask = 0x040,
  kPrivSecKeepResourceLimitsMask = 0x080,
  kPrivSecKeepCurrentDirMask = 0x100,
  kPrivSecKeepITimersMask = 0x200,
};

// The tool's arguments when it repairs itself.
extern const char* const kSelfRepairArguments[];

int PrivSecHelperToolMain(int fdIn, int fdOut, AuthorizationRef authorization, PrivSecCommandProc commandProc,
                          int argc, const char* argv[]);
AuthorizationRef PrivSecHelperToolCopyAuthRef();
int PrivSecDestroyInheritedEnvironment(unsigned whatToKeep, char** argv);
int PrivSecTemporarilySetNonPrivilegedEUID();
int PrivSecSetPrivilegedEUID();
int PrivSecPermanentlySetNonPrivilegedEUID();
int ReadAndDispatchCommand(int fdIn, int fdOut, AuthorizationRef authorization, PrivSecCommandProc commandProc);
int ExecuteSelfInPrivilegedSelfRepairMode(int fdIn, int fdOut, AuthorizationRef authorization, const char* pathToSelf);
// *path must be null on entry; on success a malloc'ed path the caller frees.
int GetPathToSelf(char** path);
int CloseOpenFileDescriptorsInRange(int first, int limit);
// Applies the resource-limit table (soft limits always, hard limits as root).
int PrivSecApplyResourceLimits();
