// The helper-tool framework's client: one run of the helper tool per request
// (PrivSecExecuteRequestInHelperTool), the mapping between errors and the
// tool's exit statuses, and the response helpers. The framing lives in
// PrivSecFraming.cpp, the placement of the tool in PrivSecPlacement.cpp and
// the tool's side in PrivSecToolRuntime.cpp.
//
// The client's diagnostics name this file: each check-point line reads
// "<path of PrivSec.cpp>:<check-point>: error ...".

#include "PrivSec.h"

#include "Assert.h"
#include "CFUtil.h"
#include "Posix.h"
#include "PrivSecInternal.h"

#include <Base/UniqueFD.h>
#include <CoreFoundation/CFNumber.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

// Check-points of the client: after each step, while an error is pending, a
// line with the step's number and the error goes to standard error. Scripts
// and tests read these numbers, so they stay as they are.
constexpr int kCheckpointToolPathAndExternalForm = 2155;
constexpr int kCheckpointSocketPair = 2173;
constexpr int kCheckpointFork = 2217;
constexpr int kCheckpointSendExternalForm = 2233;
constexpr int kCheckpointSendRequest = 2237;
constexpr int kCheckpointShutDownSending = 2249;
constexpr int kCheckpointReadResponse = 2257;
constexpr int kCheckpointWaitForTool = 2283;
constexpr int kCheckpointToolKilledBySignal = 2298;
constexpr int kCheckpointToolExitCode = 2304;

constexpr size_t kAuthorizationFormSize = sizeof(AuthorizationExternalForm);
static_assert(kAuthorizationFormSize == 32);

// The line has no newline of its own: consecutive check-points run together.
void LogCheckpoint(int checkpoint, int error) {
  if (error != 0)
    std::fprintf(stderr, "%s:%d: error %ld (%lX)", __FILE__, checkpoint, static_cast<long>(error),
                 static_cast<unsigned long>(static_cast<long>(error)));
}

}  // namespace

namespace privsec {

int ResultFromExitStatus(int error, int status, bool logCheckpoints) {
  if (error != 0 && error != EPIPE) return error;
  if ((status & 0x7f) != 0) {
    if (logCheckpoints) LogCheckpoint(kCheckpointToolKilledBySignal, kHelperErrFailed);
    return kHelperErrFailed;
  }
  const int code = WEXITSTATUS(status);
  if (code == 0) return error;  // a pending EPIPE means no response arrived: still a failure
  const int mapped = PrivSecHelperToolResultToError(code);
  if (logCheckpoints) LogCheckpoint(kCheckpointToolExitCode, mapped);
  return mapped;
}

int WaitForChild(pid_t pid, int* status) {
  int error = PosixErrno(waitpid(pid, status, 0));
  CheckWaitForDebuggerInterference(&error, pid, status);
  return error;
}

}  // namespace privsec

using privsec::IsNumberWithIntValue;
using privsec::kPathSize;
using privsec::URLPath;

int PrivSecErrorToHelperToolResult(int error) {
  if (error == 0) return 0;
  if (error >= kHelperErrInternal && error <= kHelperErrFailed) return error - 5360;
  if (error == errAuthorizationCanceled) return 3;
  if (error == errAuthorizationDenied) return 2;
  return 4;
}

int PrivSecHelperToolResultToError(int status) {
  if (status == 0) return 0;
  if (status >= 1 && status <= 4) return 5360 + status;
  return kHelperErrFailed;
}

int PrivSecGetErrorFromResponse(CFDictionaryRef response) {
  PRIVSEC_ASSERT(response != nullptr);
  CFTypeRef value = CFDictionaryGetValue(response, kPrivSecErrorNumber);
  if (value == nullptr || CFGetTypeID(value) != CFNumberGetTypeID()) return coreFoundationUnknownErr;
  SInt32 number = 0;
  if (!CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt32Type, &number))
    return coreFoundationUnknownErr;
  return number;
}

void PrivSecCloseDescriptorArray(CFArrayRef descriptors) {
  if (descriptors == nullptr) return;
  PRIVSEC_ASSERT(CFGetTypeID(descriptors) == CFArrayGetTypeID());
  const CFIndex count = CFArrayGetCount(descriptors);
  for (CFIndex i = 0; i < count; ++i) {
    int fd = -1;
    PRIVSEC_ASSERT(IsNumberWithIntValue(CFArrayGetValueAtIndex(descriptors, i), &fd));
    PRIVSEC_ASSERT(fd >= 0);
    (void)PosixClose(fd);  // given up: nothing was written through it here
  }
}

void CheckWaitForDebuggerInterference(int* error, pid_t pid, int* status) {
  PRIVSEC_ASSERT(error != nullptr);
  PRIVSEC_ASSERT(status != nullptr);
  if (*error == ECHILD || *error == EINTR) *error = PosixErrno(waitpid(pid, status, 0));
}

int PrivSecExecuteRequestInHelperTool(CFURLRef helperTool, AuthorizationRef authorization, CFDictionaryRef request,
                                      CFOwned<CFDictionaryRef>* response) {
  PRIVSEC_ASSERT(helperTool != nullptr);
  PRIVSEC_ASSERT(authorization != nullptr);
  PRIVSEC_ASSERT(request != nullptr);
  PRIVSEC_ASSERT(response != nullptr);
  PRIVSEC_ASSERT(!*response);

  int error = 0;
  char toolPath[kPathSize];
  AuthorizationExternalForm externalForm;
  base::UniqueFD parentEnd;
  base::UniqueFD childEnd;
  pid_t childPID = -1;
  int status = 0;
  CFOwned<CFDictionaryRef> received;

  if (!URLPath(helperTool, toolPath)) error = coreFoundationUnknownErr;
  if (error == 0) error = AuthorizationMakeExternalForm(authorization, &externalForm);
  LogCheckpoint(kCheckpointToolPathAndExternalForm, error);

  if (error == 0) {
    int sockets[2] = {-1, -1};
    error = PosixErrno(socketpair(AF_UNIX, SOCK_STREAM, 0, sockets));
    parentEnd.Reset(sockets[0]);
    childEnd.Reset(sockets[1]);
  }
  LogCheckpoint(kCheckpointSocketPair, error);
  // Neither end may leak into other children the caller starts meanwhile.
  if (error == 0) {
    error = PosixErrno(fcntl(parentEnd.get(), F_SETFD, FD_CLOEXEC));
    if (error == 0) error = PosixErrno(fcntl(childEnd.get(), F_SETFD, FD_CLOEXEC));
  }

  if (error == 0) {
    // The two numbers are read before the fork: the vfork child shares this
    // stack and must not touch the holders, whose copies stay the parent's.
    const int parentSocket = parentEnd.get();
    const int childSocket = childEnd.get();
    childPID = vfork();
    if (childPID == 0) {
      // Only descriptor calls, exec and _exit between vfork and exec.
      int childError = 0;
      if (dup2(childSocket, STDIN_FILENO) < 0 || dup2(childSocket, STDOUT_FILENO) < 0) childError = errno;
      if (childError == 0) {
        close(parentSocket);
        close(childSocket);
        execl(toolPath, toolPath, static_cast<char*>(nullptr));
        childError = errno;
      }
      _exit(PrivSecErrorToHelperToolResult(childError));
    }
    error = PosixErrno(childPID);
  }
  LogCheckpoint(kCheckpointFork, error);

  // The child end is the tool's now: close it here so that the tool's exit
  // ends the stream.
  if (childEnd) (void)PosixClose(childEnd.Release());
  if (error == 0) error = PosixWrite(parentEnd.get(), externalForm.bytes, kAuthorizationFormSize, nullptr);
  LogCheckpoint(kCheckpointSendExternalForm, error);
  if (error == 0) error = WriteDictionaryToDescriptor(request, parentEnd.get());
  LogCheckpoint(kCheckpointSendRequest, error);
  if (error == 0) error = PosixErrno(shutdown(parentEnd.get(), SHUT_WR));
  LogCheckpoint(kCheckpointShutDownSending, error);
  if (error == 0) error = CopyDictionaryTranslatingDescriptors(parentEnd.get(), &received);
  LogCheckpoint(kCheckpointReadResponse, error);
  if (parentEnd) {
    const int closeError = PosixClose(parentEnd.Release());
    if (error == 0) error = closeError;
  }

  if (childPID > 0) {
    const int waitError = privsec::WaitForChild(childPID, &status);
    if (error == 0) error = waitError;
    LogCheckpoint(kCheckpointWaitForTool, error);
    error = privsec::ResultFromExitStatus(error, status, true);
  }

  if (error == 0 && !received) error = EPIPE;
  if (error != 0) {
    if (received) {
      CFTypeRef descriptors = CFDictionaryGetValue(received, kPrivSecFDs);
      PrivSecCloseDescriptorArray(static_cast<CFArrayRef>(descriptors));
      CFUtilRelease(received);
    }
    return error;
  }
  *response = std::move(received);
  return 0;
}
