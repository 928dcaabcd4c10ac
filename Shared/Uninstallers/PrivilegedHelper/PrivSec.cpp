// The helper-tool framework: client, framing, placement and tool runtime.

#include "PrivSec.h"

#include "Assert.h"
#include "CFUtil.h"
#include "Posix.h"

#include <Carbon/Files.h>
#include <CoreFoundation/CFData.h>
#include <CoreFoundation/CFNumber.h>
#include <CoreFoundation/CFPropertyList.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr size_t kPathSize = 1024;
constexpr size_t kAuthorizationFormSize = sizeof(AuthorizationExternalForm);
static_assert(kAuthorizationFormSize == 32);

constexpr mode_t kRepairedToolMode = 0104555;  // regular file, set-user-ID, r-xr-xr-x
constexpr UInt32 kPermissionsUnknownGroupID = 99;
constexpr UInt32 kPermissionsStaffGroupID = 20;
constexpr int kPosixPermissionsErr = 9800 + EPERM;
constexpr int kProbeAttempts = 999;
constexpr unsigned long kMaxNameUnits = 255;

void LogCheckpoint(int line, int error) {
  if (error != 0)
    std::fprintf(stderr, "%s:%d: error %ld (%lX)", __FILE__, line, static_cast<long>(error),
                 static_cast<unsigned long>(static_cast<long>(error)));
}

bool IsNumberWithIntValue(CFTypeRef value, int* out) {
  if (value == nullptr || CFGetTypeID(value) != CFNumberGetTypeID()) return false;
  int number = 0;
  if (!CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberIntType, &number)) return false;
  *out = number;
  return true;
}

bool URLPath(CFURLRef url, char* path) {
  return url != nullptr &&
         CFURLGetFileSystemRepresentation(url, true, reinterpret_cast<UInt8*>(path), kPathSize);
}

// A Core Foundation string as UTF-16 units for the File Manager.
bool StringToUnicode(CFStringRef string, std::u16string* out) {
  char text[kPathSize];
  if (!CFStringGetCString(string, text, sizeof text, kCFStringEncodingUTF8)) return false;
  out->clear();
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  for (size_t i = 0; bytes[i] != 0;) {
    uint32_t c = bytes[i];
    int extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : -1;
    if (extra < 0) return false;
    if (extra > 0) c &= (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
      if ((bytes[i + k] & 0xC0) != 0x80) return false;
      c = (c << 6) | (bytes[i + k] & 0x3F);
    }
    i += static_cast<size_t>(extra) + 1;
    if (c >= 0x10000) {
      c -= 0x10000;
      out->push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out->push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out->push_back(static_cast<char16_t>(c));
    }
  }
  return true;
}

const UniChar* Units(const std::u16string& name) { return reinterpret_cast<const UniChar*>(name.data()); }

// The decision of step 6 of the client and of the repair parent: what the
// child's exit status makes of the pending error.
int ResultFromExitStatus(int error, int status, bool logCheckpoints) {
  if (error != 0 && error != EPIPE) return error;
  if ((status & 0x7f) != 0) {
    if (logCheckpoints) LogCheckpoint(2298, kHelperErrFailed);
    return kHelperErrFailed;
  }
  const int code = WEXITSTATUS(status);
  if (code == 0) return error;  // a pending EPIPE means no response arrived: still a failure
  const int mapped = PrivSecHelperToolResultToError(code);
  if (logCheckpoints) LogCheckpoint(2304, mapped);
  return mapped;
}

int WaitForChild(pid_t pid, int* status) {
  int error = PosixErrno(waitpid(pid, status, 0));
  CheckWaitForDebuggerInterference(&error, pid, status);
  return error;
}

}  // namespace

const char* const kSelfRepairArguments[] = {"--self-repair", nullptr};

// ---- Client ---------------------------------------------------------------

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
    PRIVSEC_ASSERT(close(fd) == 0);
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
  int sockets[2] = {-1, -1};
  pid_t childPID = -1;
  int status = 0;
  CFOwned<CFDictionaryRef> received;

  if (!URLPath(helperTool, toolPath)) error = coreFoundationUnknownErr;
  if (error == 0) error = AuthorizationMakeExternalForm(authorization, &externalForm);
  LogCheckpoint(2155, error);

  if (error == 0) error = PosixErrno(socketpair(AF_UNIX, SOCK_STREAM, 0, sockets));
  LogCheckpoint(2173, error);
  // sockets[0] is the parent end, sockets[1] the child end. Neither may
  // leak into other children the caller starts meanwhile.
  if (error == 0) {
    error = PosixErrno(fcntl(sockets[0], F_SETFD, FD_CLOEXEC));
    if (error == 0) error = PosixErrno(fcntl(sockets[1], F_SETFD, FD_CLOEXEC));
  }

  if (error == 0) {
    childPID = vfork();
    if (childPID == 0) {
      // Only descriptor calls, exec and _exit between vfork and exec.
      int childError = 0;
      if (dup2(sockets[1], STDIN_FILENO) < 0 || dup2(sockets[1], STDOUT_FILENO) < 0) childError = errno;
      if (childError == 0) {
        close(sockets[0]);
        close(sockets[1]);
        execl(toolPath, toolPath, static_cast<char*>(nullptr));
        childError = errno;
      }
      _exit(PrivSecErrorToHelperToolResult(childError));
    }
    error = PosixErrno(childPID);
  }
  LogCheckpoint(2217, error);

  if (sockets[1] >= 0) {
    PRIVSEC_ASSERT(close(sockets[1]) == 0);
    sockets[1] = -1;
  }
  if (error == 0) error = PosixWrite(sockets[0], externalForm.bytes, kAuthorizationFormSize, nullptr);
  LogCheckpoint(2233, error);
  if (error == 0) error = WriteDictionaryToDescriptor(request, sockets[0]);
  LogCheckpoint(2237, error);
  if (error == 0) error = PosixErrno(shutdown(sockets[0], SHUT_WR));
  LogCheckpoint(2249, error);
  if (error == 0) error = CopyDictionaryTranslatingDescriptors(sockets[0], &received);
  LogCheckpoint(2257, error);
  if (sockets[0] >= 0) PRIVSEC_ASSERT(close(sockets[0]) == 0);

  if (childPID > 0) {
    const int waitError = WaitForChild(childPID, &status);
    if (error == 0) error = waitError;
    LogCheckpoint(2283, error);
    error = ResultFromExitStatus(error, status, true);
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

// ---- Framing --------------------------------------------------------------

int CopyDictionaryFromDescriptor(int fd, CFOwned<CFDictionaryRef>* dictionary) {
  PRIVSEC_ASSERT(fd >= 0);
  PRIVSEC_ASSERT(dictionary != nullptr);
  PRIVSEC_ASSERT(!*dictionary);
  int32_t length = 0;
  int error = PosixRead(fd, &length, sizeof length, nullptr);
  if (error != 0) return error;
  if (length == 0) return paramErr;
  if (length < 0 || length > kPrivSecMaxFrameLength) return memFullErr;
  auto* buffer = static_cast<UInt8*>(std::malloc(static_cast<size_t>(length)));
  if (buffer == nullptr) return memFullErr;
  error = PosixRead(fd, buffer, static_cast<size_t>(length), nullptr);
  if (error == 0) {
    CFOwned<CFDataRef> data = CFDataCreate(kCFAllocatorDefault, buffer, length);
    error = CFUtilError(data.get());
    if (error == 0) {
      CFOwned<CFPropertyListRef> plist =
          CFPropertyListCreateFromXMLData(kCFAllocatorDefault, data, kCFPropertyListImmutable, nullptr);
      error = CFUtilError(plist.get());
      if (error == 0 && CFGetTypeID(plist) != CFDictionaryGetTypeID()) error = paramErr;
      if (error == 0) *dictionary = CFOwned<CFDictionaryRef>::retain(static_cast<CFDictionaryRef>(plist.get()));
    }
  }
  std::free(buffer);
  return error;
}

int WriteDictionaryToDescriptor(CFDictionaryRef dictionary, int fd) {
  PRIVSEC_ASSERT(dictionary != nullptr);
  PRIVSEC_ASSERT(fd >= 0);
  CFOwned<CFDataRef> data = CFPropertyListCreateXMLData(kCFAllocatorDefault, dictionary);
  int error = CFUtilError(data.get());
  if (error != 0) return error;
  const CFIndex length = CFDataGetLength(data);
  if (length > INT32_MAX - 4) return memFullErr;
  auto* frame = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 4));
  if (frame == nullptr) return memFullErr;
  const int32_t header = static_cast<int32_t>(length);
  std::memcpy(frame, &header, sizeof header);
  std::memcpy(frame + 4, CFDataGetBytePtr(data), static_cast<size_t>(length));
  error = PosixWrite(fd, frame, static_cast<size_t>(length) + 4, nullptr);
  std::free(frame);
  return error;
}

int CopyDictionaryTranslatingDescriptors(int fd, CFOwned<CFDictionaryRef>* dictionary) {
  PRIVSEC_ASSERT(fd >= 0);
  PRIVSEC_ASSERT(dictionary != nullptr);
  PRIVSEC_ASSERT(!*dictionary);
  CFOwned<CFDictionaryRef> frame;
  int error = CopyDictionaryFromDescriptor(fd, &frame);
  if (error != 0) return error;
  CFTypeRef entry = CFDictionaryGetValue(frame, kPrivSecFDs);
  if (entry == nullptr) {
    *dictionary = std::move(frame);
    return 0;
  }
  if (CFGetTypeID(entry) != CFArrayGetTypeID()) return kHelperErrWrongType;
  const auto remote = static_cast<CFArrayRef>(entry);

  CFOwned<CFMutableArrayRef> local;
  error = CFUtilArrayCreateMutable(&local);
  CFOwned<CFMutableDictionaryRef> copy;
  if (error == 0) {
    copy = CFDictionaryCreateMutableCopy(kCFAllocatorDefault, 0, frame);
    error = CFUtilError(copy.get());
  }
  const CFIndex count = error == 0 ? CFArrayGetCount(remote) : 0;
  // A peer that names something other than descriptor numbers breaks the
  // protocol: refuse before taking any descriptor from it.
  for (CFIndex i = 0; error == 0 && i < count; ++i) {
    int number = -1;
    if (!IsNumberWithIntValue(CFArrayGetValueAtIndex(remote, i), &number) || number < 0) error = EINVAL;
  }
  for (CFIndex i = 0; error == 0 && i < count; ++i) {
    int received = -1;
    error = PosixReadDescriptor(fd, &received);
    if (error != 0) break;
    CFOwned<CFNumberRef> number = CFNumberCreate(kCFAllocatorDefault, kCFNumberIntType, &received);
    error = CFUtilError(number.get());
    if (error != 0) {
      PRIVSEC_ASSERT(close(received) == 0);
      break;
    }
    CFArrayAppendValue(local, number);
  }
  if (error == 0) {
    CFDictionarySetValue(copy, kPrivSecFDs, local);
    *dictionary = std::move(copy);
    return 0;
  }
  if (local) PrivSecCloseDescriptorArray(local);
  return error;
}

int WriteDictionaryAndDescriptors(CFDictionaryRef dictionary, int fd) {
  PRIVSEC_ASSERT(dictionary != nullptr);
  PRIVSEC_ASSERT(fd >= 0);
  int error = WriteDictionaryToDescriptor(dictionary, fd);
  if (error != 0) return error;
  CFTypeRef entry = CFDictionaryGetValue(dictionary, kPrivSecFDs);
  if (entry == nullptr) return 0;
  if (CFGetTypeID(entry) != CFArrayGetTypeID()) return EINVAL;
  const auto descriptors = static_cast<CFArrayRef>(entry);
  const CFIndex count = CFArrayGetCount(descriptors);
  for (CFIndex i = 0; i < count; ++i) {
    int descriptor = -1;
    if (!IsNumberWithIntValue(CFArrayGetValueAtIndex(descriptors, i), &descriptor) || descriptor < 0)
      return EINVAL;
    error = PosixWriteDescriptor(fd, descriptor);
    if (error != 0) return error;
  }
  return 0;
}

// ---- Placement ------------------------------------------------------------

int PrivSecCopyHelperToolURLFromBundle(CFBundleRef bundle, CFStringRef templateToolName, OSType folderType,
                                       CFStringRef subFolderName, CFStringRef toolName,
                                       CFOwned<CFURLRef>* toolURL) {
  PRIVSEC_ASSERT(bundle != nullptr);
  PRIVSEC_ASSERT(templateToolName != nullptr);
  PRIVSEC_ASSERT(toolName != nullptr);
  PRIVSEC_ASSERT(toolURL != nullptr);
  PRIVSEC_ASSERT(!*toolURL);
  CFOwned<CFURLRef> templateURL = CFBundleCopyAuxiliaryExecutableURL(bundle, templateToolName);
  int error = CFUtilError(templateURL.get());
  if (error == 0) error = CreateURLToNewHelperToolInFolder(folderType, subFolderName, toolName, templateURL, toolURL);
  CFUtilRelease(templateURL);
  return error;
}

int CreateURLToNewHelperToolInFolder(OSType folderType, CFStringRef subFolderName, CFStringRef toolName,
                                     CFURLRef templateTool, CFOwned<CFURLRef>* toolURL) {
  PRIVSEC_ASSERT(toolName != nullptr);
  PRIVSEC_ASSERT(templateTool != nullptr);
  PRIVSEC_ASSERT(toolURL != nullptr);
  PRIVSEC_ASSERT(!*toolURL);
  FSRef folder;
  int error = FSFindFolder(kUserDomain, folderType, kCreateFolder, &folder);
  bool unsuitable = false;
  if (error == 0) {
    error = PrivSecIsFolderIgnoringOwnership(&folder, &unsuitable);
    if (error == 0 && unsuitable) error = kHelperErrFolderUnsuitable;
  }
  if (error == 0) {
    error = PrivSecIsFolderIgnoringSetUID(&folder, &unsuitable);
    if (error == 0 && unsuitable) error = kHelperErrFolderUnsuitable;
  }
  CFOwned<CFURLRef> tool;
  if (error == 0) error = CopyHelperToolURL(kUserDomain, folderType, subFolderName, toolName, true, &tool);
  bool looksOK = false;
  if (error == 0) error = CheckHelperTool(templateTool, tool, &looksOK);
  if (error == 0 && !looksOK) {
    char templatePath[kPathSize];
    char toolPath[kPathSize];
    if (!URLPath(templateTool, templatePath) || !URLPath(tool, toolPath)) error = coreFoundationUnknownErr;
    struct stat info;
    if (error == 0 && stat(toolPath, &info) == 0) {
      if (unlink(toolPath) != 0) {
        error = errno;
        // Linux answers EISDIR where other systems answer EPERM for a folder.
        if (error == EPERM || error == EISDIR) error = PosixErrno(rmdir(toolPath));
      }
    }
    if (error == 0) error = PosixCopyFile(templatePath, toolPath);
  }
  if (error == 0) *toolURL = std::move(tool);
  return error;
}

int CopyHelperToolURL(FSVolumeRefNum domain, OSType folderType, CFStringRef subFolderName, CFStringRef toolName,
                      bool createFolder, CFOwned<CFURLRef>* toolURL) {
  PRIVSEC_ASSERT(toolName != nullptr);
  PRIVSEC_ASSERT(toolURL != nullptr);
  PRIVSEC_ASSERT(!*toolURL);
  FSRef folder;
  int error = FSFindFolder(domain, folderType, createFolder ? kCreateFolder : kDontCreateFolder, &folder);
  if (error == 0 && subFolderName != nullptr) {
    std::u16string name;
    PRIVSEC_ASSERT(StringToUnicode(subFolderName, &name));
    PRIVSEC_ASSERT(name.size() <= kMaxNameUnits);
    FSRef subFolder;
    error = FSMakeFSRefUnicode(&folder, name.size(), Units(name), kTextEncodingUnknown, &subFolder);
    if (error != 0 && createFolder)
      error = FSCreateDirectoryUnicode(&folder, name.size(), Units(name), kFSCatInfoNone, nullptr, &subFolder);
    if (error == 0) folder = subFolder;
  }
  if (error == 0) {
    char path[kPathSize];
    error = FSRefMakePath(&folder, reinterpret_cast<UInt8*>(path), sizeof path);
    CFOwned<CFURLRef> folderURL;
    if (error == 0) {
      folderURL = CFURLCreateFromFileSystemRepresentation(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(path),
                                                          static_cast<CFIndex>(std::strlen(path)), true);
      error = CFUtilError(folderURL.get());
    } else {
      error = coreFoundationUnknownErr;
    }
    if (error == 0) {
      *toolURL = CFURLCreateCopyAppendingPathComponent(kCFAllocatorDefault, folderURL, toolName, false);
      error = CFUtilError(toolURL->get());
    }
  }
  return error;
}

int CheckHelperTool(CFURLRef templateTool, CFURLRef tool, bool* looksOK) {
  PRIVSEC_ASSERT(templateTool != nullptr);
  PRIVSEC_ASSERT(tool != nullptr);
  PRIVSEC_ASSERT(looksOK != nullptr);
  *looksOK = false;
  char templatePath[kPathSize];
  char toolPath[kPathSize];
  if (!URLPath(templateTool, templatePath)) return coreFoundationUnknownErr;
  struct stat templateInfo;
  int error = PosixErrno(stat(templatePath, &templateInfo));
  if (error != 0) return error;
  if (!URLPath(tool, toolPath)) return coreFoundationUnknownErr;
  struct stat toolInfo;
  if (stat(toolPath, &toolInfo) != 0) return 0;
  *looksOK = toolInfo.st_uid == 0 && toolInfo.st_mode == kRepairedToolMode &&
             toolInfo.st_size == templateInfo.st_size && toolInfo.st_mtim.tv_sec == templateInfo.st_mtim.tv_sec;
  return 0;
}

int PrivSecIsFolderIgnoringOwnership(const FSRef* folder, bool* ignoringOwnership) {
  PRIVSEC_ASSERT(folder != nullptr);
  PRIVSEC_ASSERT(ignoringOwnership != nullptr);
  *ignoringOwnership = false;

  FSRef probe;
  int error = dupFNErr;
  for (int attempt = 0; attempt < kProbeAttempts && error == dupFNErr; ++attempt) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t upTime = static_cast<uint64_t>(now.tv_sec) * 1000000000ULL + static_cast<uint64_t>(now.tv_nsec);
    char name[96];
    std::snprintf(name, sizeof name, "PrivSecIsFolderIgnoringOwnership Temp %lx%lx",
                  static_cast<unsigned long>(upTime >> 32), static_cast<unsigned long>(upTime & 0xFFFFFFFFu));
    std::u16string unicode(name, name + std::strlen(name));
    error = FSCreateFileUnicode(folder, unicode.size(), Units(unicode), kFSCatInfoNone, nullptr, &probe);
  }
  if (error != 0) return error;

  FSCatalogInfo info;
  error = FSGetCatalogInfo(&probe, kFSCatInfoPermissions, &info);
  if (error == 0 && info.permissions.groupID == kPermissionsUnknownGroupID) {
    const UInt32 user = info.permissions.userID;
    info.permissions.groupID = kPermissionsStaffGroupID;
    error = FSSetCatalogInfo(&probe, kFSCatInfoPermissions, &info);
    if (error == 0) {
      char path[kPathSize];
      error = FSRefMakePath(&probe, reinterpret_cast<UInt8*>(path), sizeof path);
      if (error == 0 && chown(path, user, kPermissionsStaffGroupID) != 0) error = 9800 + errno;
    }
    if (error == kPosixPermissionsErr) {
      error = 0;  // refused outright: the volume does keep ownership
    } else if (error == 0) {
      error = FSGetCatalogInfo(&probe, kFSCatInfoPermissions, &info);
      if (error == 0) *ignoringOwnership = info.permissions.groupID != kPermissionsStaffGroupID;
    }
  }
  PRIVSEC_ASSERT(FSDeleteObject(&probe) == noErr);
  return error;
}

int PrivSecIsFolderIgnoringSetUID(const FSRef* folder, bool* ignoringSetUID) {
  PRIVSEC_ASSERT(folder != nullptr);
  PRIVSEC_ASSERT(ignoringSetUID != nullptr);
  *ignoringSetUID = false;
  char path[kPathSize];
  int error = FSRefMakePath(folder, reinterpret_cast<UInt8*>(path), sizeof path);
  if (error != 0) return error;
  struct statfs volume;
  error = PosixErrno(statfs(path, &volume));
  if (error == 0) *ignoringSetUID = (volume.f_flags & ST_NOSUID) != 0;
  return error;
}

// ---- Tool runtime ---------------------------------------------------------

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

const ResourceLimit kResourceLimits[] = {
    {RLIMIT_CPU, RLIM_INFINITY, RLIM_INFINITY},
    {RLIMIT_FSIZE, RLIM_INFINITY, RLIM_INFINITY},
    {RLIMIT_DATA, 6291456, RLIM_INFINITY},
    {RLIMIT_STACK, 524288, 67108864},
    {RLIMIT_CORE, 0, RLIM_INFINITY},
    {RLIMIT_AS, RLIM_INFINITY, RLIM_INFINITY},
    {RLIMIT_MEMLOCK, RLIM_INFINITY, RLIM_INFINITY},
    {RLIMIT_NPROC, 100, RLIM_INFINITY},
    {RLIMIT_NOFILE, 256, RLIM_INFINITY},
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
      if (error == 0) error = PosixErrno(fchmod(fd, kRepairedToolMode & 07777));
      PRIVSEC_ASSERT(PrivSecTemporarilySetNonPrivilegedEUID() == 0);
    }
  }
  PRIVSEC_ASSERT(close(fd) == 0);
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
  PRIVSEC_ASSERT(PrivSecTemporarilySetNonPrivilegedEUID() == 0);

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
  PRIVSEC_ASSERT(std::fclose(pipe) == 0);

  if (childPID <= 0) return error;
  int waitStatus = 0;
  const int waitError = WaitForChild(childPID, &waitStatus);
  if (error == 0) error = waitError;
  return ResultFromExitStatus(error, waitStatus, false);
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
