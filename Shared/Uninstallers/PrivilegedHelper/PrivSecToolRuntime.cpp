// The helper tool's side of the framework: the tool's main (direct,
// repair-parent and self-repair modes), dispatching the one request to the
// command procedure, the self-repair launch, and the scrub of what the tool
// inherited.

#include "PrivSec.h"

#include "Assert.h"
#include "CFUtil.h"
#include "Posix.h"
#include "PrivSecInternal.h"

#include <Base/UniqueFD.h>
#include <CoreFoundation/CFNumber.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using privsec::IsNumberWithIntValue;

const char* const kSelfRepairArguments[] = {"--self-repair", nullptr};

int PrivSecTemporarilySetNonPrivilegedEUID() { return PosixErrno(seteuid(getuid())); }

int PrivSecSetPrivilegedEUID() { return PosixErrno(seteuid(0)); }

int PrivSecPermanentlySetNonPrivilegedEUID() { return PosixErrno(setuid(getuid())); }

AuthorizationRef PrivSecHelperToolCopyAuthRef() {
  AuthorizationRef authorization = nullptr;
  if (AuthorizationCopyPrivilegedReference(&authorization, kAuthorizationFlagDefaults) != errAuthorizationSuccess)
    return nullptr;
  return authorization;
}

int CloseOpenFileDescriptorsInRange(int first, int limit) {
  PRIVSEC_ASSERT(first >= 0);
  for (int fd = first; fd < limit; ++fd) {
    if (close(fd) != 0 && errno != EBADF && errno != EINTR) return errno;
  }
  return 0;
}

namespace {

struct ResourceLimit {
  int resource;
  rlim_t soft;
  rlim_t hard;
};

// What the tool and everything it runs as root start from, whatever limits
// its caller set: the limits systemd gives every service on Linux. Tight
// data, stack or process limits would starve the ordinary tools the removal
// runs (dpkg-query cannot load its database under a few MiB of data, and a
// process limit counts every process of the real account); a low descriptor
// limit is lifted to the usual 1024, which select() still handles.
constexpr rlim_t kMiB = 1024 * 1024;
const ResourceLimit kResourceLimits[] = {
    {RLIMIT_CPU, RLIM_INFINITY, RLIM_INFINITY},
    {RLIMIT_FSIZE, RLIM_INFINITY, RLIM_INFINITY},
    {RLIMIT_DATA, RLIM_INFINITY, RLIM_INFINITY},
    {RLIMIT_STACK, 8 * kMiB, RLIM_INFINITY},
    {RLIMIT_CORE, 0, RLIM_INFINITY},
    {RLIMIT_AS, RLIM_INFINITY, RLIM_INFINITY},
    {RLIMIT_MEMLOCK, RLIM_INFINITY, RLIM_INFINITY},
    {RLIMIT_NPROC, RLIM_INFINITY, RLIM_INFINITY},
    {RLIMIT_NOFILE, 1024, 524288},
};
}  // namespace

int PrivSecApplyResourceLimits() {
  for (const ResourceLimit& entry : kResourceLimits) {
    struct rlimit limit;
    int error = PosixErrno(getrlimit(entry.resource, &limit));
    if (error != 0) return error;
    const rlim_t currentHard = limit.rlim_max;
    limit.rlim_cur = entry.soft;
    if (geteuid() == 0) limit.rlim_max = entry.hard;
    // A soft limit can never exceed the hard one; without root the hard
    // limit stays, so the soft limit goes as high as it allows.
    if (limit.rlim_max != RLIM_INFINITY && (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > limit.rlim_max))
      limit.rlim_cur = limit.rlim_max;
    error = PosixErrno(setrlimit(entry.resource, &limit));
    // Linux caps some hard limits (RLIMIT_NOFILE at fs.nr_open) below
    // "unlimited", and root without CAP_SYS_RESOURCE cannot raise any. Root
    // then keeps the hard limit it has, with the soft limit as close to the
    // table's as it allows, except for the two limits whose breach kills
    // the process (SIGXCPU, SIGXFSZ): an inherited CPU-time or file-size
    // limit that cannot be lifted makes the tool refuse to run.
    if (error == EPERM && geteuid() == 0 && entry.hard > currentHard && entry.resource != RLIMIT_CPU &&
        entry.resource != RLIMIT_FSIZE) {
      if (limit.rlim_cur > currentHard) limit.rlim_cur = currentHard;
      limit.rlim_max = currentHard;
      error = PosixErrno(setrlimit(entry.resource, &limit));
    }
    if (error != 0) return error;
  }
  return 0;
}

int PrivSecDestroyInheritedEnvironment(unsigned whatToKeep, char** argv) {
  PRIVSEC_ASSERT(argv != nullptr || (whatToKeep & kPrivSecKeepArg0Mask) != 0);
  int error = 0;
  if ((whatToKeep & kPrivSecKeepArg0Mask) == 0) {
    char* path = nullptr;
    error = GetPathToSelf(&path);
    if (error != 0) return error;
    argv[0] = path;  // kept for the life of the process
  }
  if ((whatToKeep & kPrivSecKeepEnvironmentMask) == 0) {
    while (environ != nullptr && environ[0] != nullptr) {
      const char* entry = environ[0];
      const char* equals = std::strchr(entry, '=');
      const std::string name = equals != nullptr ? std::string(entry, equals) : std::string(entry);
      // An entry that unsetenv cannot name ("=x", no '=') would stay first
      // for ever: drop the whole environment instead.
      if (name.empty() || unsetenv(name.c_str()) != 0 || (environ != nullptr && environ[0] == entry)) {
        clearenv();
        break;
      }
    }
  }
  if ((whatToKeep & kPrivSecKeepStandardFilesMask) == 0) {
    error = CloseOpenFileDescriptorsInRange(0, 3);
    if (error != 0) return error;
  }
  if ((whatToKeep & kPrivSecKeepOtherFilesMask) == 0) {
    error = CloseOpenFileDescriptorsInRange(3, getdtablesize());
    if (error != 0) return error;
    // Descriptors opened before the limit was lowered sit above the table
    // size; none of them may reach what the tool runs either.
    if (close_range(3, ~0U, 0) != 0 && errno != ENOSYS) return errno;
  }
  if ((whatToKeep & kPrivSecKeepSignalsMask) == 0) {
    for (int sig = 0; sig < 32; ++sig) {
      if (signal(sig, SIG_DFL) == SIG_ERR) {
        if (sig == 0 || sig == SIGKILL || sig == SIGSTOP) continue;
        if (errno != 0) return errno;
        break;
      }
    }
    sigset_t empty;
    sigemptyset(&empty);
    error = PosixErrno(sigprocmask(SIG_SETMASK, &empty, nullptr));
    if (error != 0) return error;
  }
  if ((whatToKeep & kPrivSecKeepUmaskMask) == 0) umask(077);
  if ((whatToKeep & kPrivSecKeepNiceMask) == 0) {
    errno = 0;
    if (nice(0) == -1 && errno != 0) return errno;
  }
  if ((whatToKeep & kPrivSecKeepResourceLimitsMask) == 0) {
    error = PrivSecApplyResourceLimits();
    if (error != 0) return error;
  }
  if ((whatToKeep & kPrivSecKeepCurrentDirMask) == 0) {
    error = PosixErrno(chdir("/"));
    if (error != 0) return error;
  }
  if ((whatToKeep & kPrivSecKeepITimersMask) == 0) {
    const struct itimerval zero = {};
    setitimer(ITIMER_REAL, &zero, nullptr);
    setitimer(ITIMER_VIRTUAL, &zero, nullptr);
    error = PosixErrno(setitimer(ITIMER_PROF, &zero, nullptr));
  }
  return error;
}

int GetPathToSelf(char** path) {
  PRIVSEC_ASSERT(path != nullptr);
  PRIVSEC_ASSERT(*path == nullptr);
  uint32_t size = 0;
  (void)PosixGetExecutablePath(nullptr, &size);
  if (size == 0) return -1;
  char* buffer = static_cast<char*>(std::malloc(size + 1));
  if (buffer == nullptr) return ENOMEM;
  uint32_t capacity = size + 1;
  if (PosixGetExecutablePath(buffer, &capacity) != 0) {
    std::free(buffer);
    return -1;
  }
  *path = buffer;
  return 0;
}

namespace {

// Makes the running executable root-owned and set-user-ID through the
// descriptor opened here, and only when it is still the very file that was
// started (a regular file with one link): a path swapped meanwhile for a
// link to another file gets nothing.
int RepairExecutable(const char* pathToSelf) {
  const int fd = open(pathToSelf, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  int error = PosixErrno(fd);
  if (error != 0) return error;
  base::UniqueFD file(fd);  // closed at the end as a step of the repair, and on any way out
  struct stat opened;
  struct stat running;
  error = PosixErrno(fstat(fd, &opened));
  if (error == 0) error = PosixErrno(stat("/proc/self/exe", &running));
  if (error == 0 && (!S_ISREG(opened.st_mode) || opened.st_nlink != 1 || opened.st_dev != running.st_dev ||
                     opened.st_ino != running.st_ino))
    error = EPERM;
  if (error == 0) {
    error = PrivSecSetPrivilegedEUID();
    if (error == 0) {
      error = PosixErrno(fchown(fd, 0, static_cast<gid_t>(-1)));
      if (error == 0) error = PosixErrno(fchmod(fd, privsec::kRepairedToolMode & 07777));
      // Giving the privilege back is a step of its own: when it fails, the
      // repair fails with it rather than going on as root.
      const int dropError = PrivSecTemporarilySetNonPrivilegedEUID();
      if (error == 0) error = dropError;
    }
  }
  const int closeError = PosixClose(file.Release());
  if (error == 0) error = closeError;
  return error;
}

}  // namespace

int ReadAndDispatchCommand(int fdIn, int fdOut, AuthorizationRef authorization, PrivSecCommandProc commandProc) {
  PRIVSEC_ASSERT(fdIn >= 0);
  PRIVSEC_ASSERT(fdOut >= 0);
  PRIVSEC_ASSERT(commandProc != nullptr);
  CFOwned<CFDictionaryRef> request;
  int error = CopyDictionaryFromDescriptor(fdIn, &request);
  if (error != 0) return error;

  CFOwned<CFDictionaryRef> response;
  const long commandResult = commandProc(authorization, request, &response);
  // Nothing is sent while the privilege is still held.
  const int dropError = PrivSecTemporarilySetNonPrivilegedEUID();
  if (dropError != 0) {
    if (response) PrivSecCloseDescriptorArray(static_cast<CFArrayRef>(CFDictionaryGetValue(response, kPrivSecFDs)));
    return dropError;
  }

  if (response) {
    PRIVSEC_ASSERT(CFGetTypeID(response) == CFDictionaryGetTypeID());
    CFTypeRef descriptors = CFDictionaryGetValue(response, kPrivSecFDs);
    if (descriptors != nullptr) {
      PRIVSEC_ASSERT(CFGetTypeID(descriptors) == CFArrayGetTypeID());
      const auto array = static_cast<CFArrayRef>(descriptors);
      for (CFIndex i = 0; i < CFArrayGetCount(array); ++i) {
        int fd = -1;
        PRIVSEC_ASSERT(IsNumberWithIntValue(CFArrayGetValueAtIndex(array, i), &fd));
        PRIVSEC_ASSERT(fd >= 0 && fcntl(fd, F_GETFD) != -1);
      }
    }
  }

  if (!response || !CFDictionaryContainsKey(response, kPrivSecErrorNumber)) {
    const SInt32 value = static_cast<SInt32>(commandResult);
    CFOwned<CFNumberRef> number = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &value);
    CFOwned<CFMutableDictionaryRef> complete;
    error = CFUtilError(number.get());
    if (error == 0) {
      complete = response ? CFDictionaryCreateMutableCopy(kCFAllocatorDefault, 0, response)
                          : CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
                                                      &kCFTypeDictionaryValueCallBacks);
      error = CFUtilError(complete.get());
    }
    if (error == 0) {
      CFDictionarySetValue(complete, kPrivSecErrorNumber, number);
      response = std::move(complete);
    }
  }
  if (error == 0) error = WriteDictionaryAndDescriptors(response, fdOut);
  if (response) PrivSecCloseDescriptorArray(static_cast<CFArrayRef>(CFDictionaryGetValue(response, kPrivSecFDs)));
  return error;
}

int ExecuteSelfInPrivilegedSelfRepairMode(int fdIn, int fdOut, AuthorizationRef authorization,
                                          const char* pathToSelf) {
  PRIVSEC_ASSERT(fdIn >= 0);
  PRIVSEC_ASSERT(fdOut >= 0);
  PRIVSEC_ASSERT(authorization != nullptr);
  PRIVSEC_ASSERT(pathToSelf != nullptr);

  std::fprintf(stderr, "PrivSec: Calling AEWP\n");
  FILE* pipe = nullptr;
  const OSStatus status = AuthorizationExecuteWithPrivileges(
      authorization, pathToSelf, kAuthorizationFlagDefaults, const_cast<char* const*>(kSelfRepairArguments), &pipe);
  std::fprintf(stderr, "PrivSec: AEWP returned %d\n", static_cast<int>(status));
  if (status != errAuthorizationSuccess) return status;
  PRIVSEC_ASSERT(pipe != nullptr);

  const int channel = fileno(pipe);
  int32_t childPID = -1;
  int error = PosixRead(channel, &childPID, sizeof childPID, nullptr);
  if (error == 0 && childPID <= 0) error = EINVAL;
  if (error == 0) error = PosixCopyDescriptorToDescriptor(fdIn, channel);
  if (error == 0) error = PosixErrno(shutdown(channel, SHUT_WR));
  CFOwned<CFDictionaryRef> response;
  if (error == 0) error = CopyDictionaryTranslatingDescriptors(channel, &response);
  if (error == 0) error = WriteDictionaryAndDescriptors(response, fdOut);
  if (response) {
    PrivSecCloseDescriptorArray(static_cast<CFArrayRef>(CFDictionaryGetValue(response, kPrivSecFDs)));
    CFUtilRelease(response);
  }
  if (std::fclose(pipe) != 0 && error == 0) error = errno;

  if (childPID <= 0) return error;
  int waitStatus = 0;
  const int waitError = privsec::WaitForChild(childPID, &waitStatus);
  if (error == 0) error = waitError;
  return privsec::ResultFromExitStatus(error, waitStatus, false);
}

int PrivSecHelperToolMain(int fdIn, int fdOut, AuthorizationRef authorization, PrivSecCommandProc commandProc,
                          int argc, const char* argv[]) {
  PRIVSEC_ASSERT(fdIn >= 0);
  PRIVSEC_ASSERT(fdOut >= 0);
  PRIVSEC_ASSERT(commandProc != nullptr);
  PRIVSEC_ASSERT(argc == 1 || argc == 2);
  PRIVSEC_ASSERT(argv != nullptr && argv[0] != nullptr);

  const bool startedAsRoot = geteuid() == 0;
  int error = PrivSecTemporarilySetNonPrivilegedEUID();
  char* pathToSelf = nullptr;
  if (error == 0) error = GetPathToSelf(&pathToSelf);

  if (error == 0 && argc == 1) {
    if (authorization != nullptr) {
      PRIVSEC_ASSERT(AuthorizationFree(authorization, kAuthorizationFlagDefaults) == errAuthorizationSuccess);
      authorization = nullptr;
    }
    AuthorizationExternalForm externalForm;
    error = PosixRead(fdIn, externalForm.bytes, sizeof externalForm.bytes, nullptr);
    if (error == 0) error = AuthorizationCreateFromExternalForm(&externalForm, &authorization);
    if (error == 0) {
      error = startedAsRoot ? ReadAndDispatchCommand(fdIn, fdOut, authorization, commandProc)
                            : ExecuteSelfInPrivilegedSelfRepairMode(fdIn, fdOut, authorization, pathToSelf);
    }
  } else if (error == 0 && std::strcmp(argv[1], kSelfRepairArguments[0]) == 0) {
    const int32_t pid = getpid();
    error = PosixWrite(fdOut, &pid, sizeof pid, nullptr);
    if (error == 0 && (!startedAsRoot || authorization == nullptr)) error = kHelperErrInternal;
    if (error == 0) error = RepairExecutable(pathToSelf);
    if (error == 0) error = ReadAndDispatchCommand(fdIn, fdOut, authorization, commandProc);
  } else if (error == 0) {
    error = kHelperErrInternal;
  }

  std::free(pathToSelf);
  if (authorization != nullptr)
    PRIVSEC_ASSERT(AuthorizationFree(authorization, kAuthorizationFlagDefaults) == errAuthorizationSuccess);
  return error;
}
