// A command procedure for test builds of the helper tool only: it does what
// the request asks of it so that tests can drive every path of the runtime,
// and reports the state the tool runs in.
//
// Request keys (all optional):
//   "Result"        number: the procedure's return value
//   "PresetError"   number: stored under the error-number key by the procedure
//   "NoResponse"    true: leave the response empty
//   "Descriptors"   array of strings: each becomes an open descriptor (a
//                   memfd holding the string) listed in the response
//   "LogBytes"      number: a "CRUninstallLog" string of that many bytes
//   "AcquireAdmin"  true: acquire the administrator right first; its status
//                   is the result when it fails
//   "Run"           array of strings: a program and its arguments, run as
//                   root with the tool's runner; its output is "RunOutput",
//                   its wait status "RunStatus", how it ended "RunAbandoned"
//                   and "RunKilled" (booleans)
//   "RunGrace", "RunWhole"  numbers: the runner's bounds in milliseconds
//   "Report"        true: describe the process ("RealUID", "EffectiveUID",
//                   "Environment", "OpenDescriptors", "Umask", "CurrentDir",
//                   "FileSizeLimit", "TimerArmed", "Argv0Absolute")

#include "PrivSec.h"
#include "RunTool.h"

#include <Base/UniqueDIR.h>
#include <CoreFoundation/CFArray.h>
#include <CoreFoundation/CFNumber.h>
#include <CoreFoundation/CFString.h>

#include <dirent.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool Flag(CFDictionaryRef request, CFStringRef key) {
  CFTypeRef value = CFDictionaryGetValue(request, key);
  return value != nullptr && CFGetTypeID(value) == CFBooleanGetTypeID() &&
         CFBooleanGetValue(static_cast<CFBooleanRef>(value));
}

bool Number(CFDictionaryRef request, CFStringRef key, long long* out) {
  CFTypeRef value = CFDictionaryGetValue(request, key);
  return value != nullptr && CFGetTypeID(value) == CFNumberGetTypeID() &&
         CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberLongLongType, out);
}

std::vector<std::string> Strings(CFDictionaryRef request, CFStringRef key) {
  std::vector<std::string> out;
  CFTypeRef value = CFDictionaryGetValue(request, key);
  if (value == nullptr || CFGetTypeID(value) != CFArrayGetTypeID()) return out;
  const auto array = static_cast<CFArrayRef>(value);
  for (CFIndex i = 0; i < CFArrayGetCount(array); ++i) {
    CFTypeRef item = CFArrayGetValueAtIndex(array, i);
    if (CFGetTypeID(item) != CFStringGetTypeID()) continue;
    char text[4096];
    if (CFStringGetCString(static_cast<CFStringRef>(item), text, sizeof text, kCFStringEncodingUTF8))
      out.emplace_back(text);
  }
  return out;
}

void SetNumber(CFMutableDictionaryRef dictionary, CFStringRef key, long long value) {
  CFOwned<CFNumberRef> number = CFNumberCreate(kCFAllocatorDefault, kCFNumberLongLongType, &value);
  CFDictionarySetValue(dictionary, key, number);
}

void SetString(CFMutableDictionaryRef dictionary, CFStringRef key, const std::string& value) {
  CFOwned<CFStringRef> text = StringFromBytes(value);
  if (text) CFDictionarySetValue(dictionary, key, text);
}

void Report(CFMutableDictionaryRef answer) {
  SetNumber(answer, CFSTR("RealUID"), getuid());
  SetNumber(answer, CFSTR("EffectiveUID"), geteuid());
  CFOwned<CFMutableArrayRef> environment = CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks);
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    CFOwned<CFStringRef> text = StringFromBytes(*entry);
    if (text) CFArrayAppendValue(environment, text);
  }
  CFDictionarySetValue(answer, CFSTR("Environment"), environment);
  CFOwned<CFMutableArrayRef> open = CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks);
  if (const base::UniqueDIR directory{opendir("/proc/self/fd")}) {
    const int own = dirfd(directory.get());
    while (struct dirent* entry = readdir(directory.get())) {
      if (entry->d_name[0] == '.') continue;
      const int fd = std::atoi(entry->d_name);
      if (fd == own) continue;
      int value = fd;
      CFOwned<CFNumberRef> number = CFNumberCreate(kCFAllocatorDefault, kCFNumberIntType, &value);
      CFArrayAppendValue(open, number);
    }
  }
  CFDictionarySetValue(answer, CFSTR("OpenDescriptors"), open);
  const mode_t mask = umask(0);
  umask(mask);
  SetNumber(answer, CFSTR("Umask"), mask);
  char cwd[1024];
  SetString(answer, CFSTR("CurrentDir"), getcwd(cwd, sizeof cwd) != nullptr ? cwd : "");
  struct rlimit limit;
  getrlimit(RLIMIT_FSIZE, &limit);
  SetNumber(answer, CFSTR("FileSizeLimit"), limit.rlim_cur == RLIM_INFINITY ? -1 : static_cast<long long>(limit.rlim_cur));
  struct itimerval timer;
  getitimer(ITIMER_REAL, &timer);
  SetNumber(answer, CFSTR("TimerArmed"), timer.it_value.tv_sec != 0 || timer.it_value.tv_usec != 0);
}

}  // namespace

long UninstallerHelperCommand(AuthorizationRef authorization, CFDictionaryRef request,
                              CFOwned<CFDictionaryRef>* response) {
  long long result = 0;
  Number(request, CFSTR("Result"), &result);
  CFOwned<CFMutableDictionaryRef> answer = CFDictionaryCreateMutable(
      kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  if (!answer) return coreFoundationUnknownErr;

  if (Flag(request, CFSTR("AcquireAdmin"))) {
    AuthorizationItem right = {kAuthorizationRightExecute, 0, nullptr, 0};
    AuthorizationRights rights = {1, &right};
    const OSStatus status = AuthorizationCopyRights(
        authorization, &rights, nullptr, kAuthorizationFlagExtendRights | kAuthorizationFlagInteractionAllowed,
        nullptr);
    SetNumber(answer, CFSTR("AdminStatus"), status);
    if (status != errAuthorizationSuccess) {
      *response = std::move(answer);
      return status;
    }
  }
  if (Flag(request, CFSTR("Report"))) Report(answer);
  const std::vector<std::string> run = Strings(request, CFSTR("Run"));
  if (!run.empty()) {
    std::string output;
    int status = 0;
    RunToolBounds bounds;
    long long milliseconds = 0;
    if (Number(request, CFSTR("RunGrace"), &milliseconds)) bounds.graceMilliseconds = static_cast<int>(milliseconds);
    if (Number(request, CFSTR("RunWhole"), &milliseconds)) bounds.wholeMilliseconds = static_cast<int>(milliseconds);
    RunToolEnding ending;
    if (PrivSecSetPrivilegedEUID() == 0) {
      RunToolAsRoot(run[0], std::vector<std::string>(run.begin() + 1, run.end()), &output, &status, {}, bounds,
                    &ending);
      PrivSecTemporarilySetNonPrivilegedEUID();
    }
    SetString(answer, CFSTR("RunOutput"), output);
    SetNumber(answer, CFSTR("RunStatus"), status);
    CFDictionarySetValue(answer, CFSTR("RunAbandoned"), ending.outputAbandoned ? kCFBooleanTrue : kCFBooleanFalse);
    CFDictionarySetValue(answer, CFSTR("RunKilled"), ending.killedAfterBound ? kCFBooleanTrue : kCFBooleanFalse);
  }
  long long logBytes = 0;
  if (Number(request, CFSTR("LogBytes"), &logBytes) && logBytes >= 0)
    SetString(answer, CFSTR("CRUninstallLog"), std::string(static_cast<size_t>(logBytes), 'x'));
  const std::vector<std::string> contents = Strings(request, CFSTR("Descriptors"));
  if (!contents.empty()) {
    CFOwned<CFMutableArrayRef> descriptors = CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks);
    for (const std::string& content : contents) {
      int fd = memfd_create("privsec-test", MFD_CLOEXEC);
      if (fd < 0 || write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) return errno;
      CFOwned<CFNumberRef> number = CFNumberCreate(kCFAllocatorDefault, kCFNumberIntType, &fd);
      CFArrayAppendValue(descriptors, number);
    }
    CFDictionarySetValue(answer, kPrivSecFDs, descriptors);
  }
  long long preset = 0;
  if (Number(request, CFSTR("PresetError"), &preset)) SetNumber(answer, kPrivSecErrorNumber, preset);
  if (!Flag(request, CFSTR("NoResponse"))) *response = std::move(answer);
  return static_cast<long>(result);
}
