// The uninstall command: with the administrator right, runs the removal
// script named by "CommandPath" and the pruning tools named by "PruneMIDI"
// and "PruneLoginItem" as root, and answers with their collected output
// under "CRUninstallLog".

#include "LogText.h"
#include "PrivSec.h"
#include "RunTool.h"

#include <CoreFoundation/CFString.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace {

// An absolute path to an existing regular file, or empty.
std::string ProgramPath(CFDictionaryRef request, CFStringRef key) {
  CFTypeRef value = CFDictionaryGetValue(request, key);
  if (value == nullptr || CFGetTypeID(value) != CFStringGetTypeID()) return {};
  char path[1024];
  if (!CFStringGetCString(static_cast<CFStringRef>(value), path, sizeof path, kCFStringEncodingUTF8)) return {};
  struct stat info;
  if (path[0] != '/' || stat(path, &info) != 0 || !S_ISREG(info.st_mode)) return {};
  return path;
}

// Runs one program and appends its output and how it ended to the log.
// Returns whether it exited with status 0.
bool RunStep(const std::string& path, std::string* log) {
  std::string output;
  int status = 0;
  const int error = RunToolAsRoot(path, {}, &output, &status);
  log->append(output);
  char line[1200];
  if (error != 0) {
    std::snprintf(line, sizeof line, "%s could not be run (errno %d)\n", path.c_str(), error);
  } else if (WIFEXITED(status)) {
    std::snprintf(line, sizeof line, "%s finished with status %d\n", path.c_str(), WEXITSTATUS(status));
  } else {
    std::snprintf(line, sizeof line, "%s ended by signal %d\n", path.c_str(), WTERMSIG(status));
  }
  log->append(line);
  return error == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

long UninstallerHelperCommand(AuthorizationRef authorization, CFDictionaryRef request,
                              CFOwned<CFDictionaryRef>* response) {
  // Nothing privileged happens before the administrator right is held: a
  // set-user-ID copy started by anyone must still make its caller
  // authenticate.
  if (authorization == nullptr) return errAuthorizationInvalidRef;
  AuthorizationItem right = {kAuthorizationRightExecute, 0, nullptr, 0};
  AuthorizationRights rights = {1, &right};
  const OSStatus status = AuthorizationCopyRights(
      authorization, &rights, nullptr, kAuthorizationFlagExtendRights | kAuthorizationFlagInteractionAllowed, nullptr);
  if (status != errAuthorizationSuccess) return status;

  const std::string command = ProgramPath(request, CFSTR("CommandPath"));
  if (command.empty()) return paramErr;

  int error = PrivSecSetPrivilegedEUID();
  if (error != 0) return error;
  std::string log;
  bool ok = RunStep(command, &log);
  for (CFStringRef key : {CFSTR("PruneMIDI"), CFSTR("PruneLoginItem")}) {
    if (!CFDictionaryContainsKey(request, key)) continue;
    const std::string tool = ProgramPath(request, key);
    if (tool.empty()) {
      log.append("a pruning tool named in the request is missing\n");
      ok = false;
      continue;
    }
    ok = RunStep(tool, &log) && ok;
  }
  error = PrivSecTemporarilySetNonPrivilegedEUID();

  // Scripts print what they like (colour escapes, bytes of other encodings,
  // a great deal): the log must still fit one response that can be written.
  const std::string writable = WritableLogText(log);
  CFOwned<CFStringRef> text =
      CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(writable.data()),
                              static_cast<CFIndex>(writable.size()), kCFStringEncodingUTF8, false);
  if (!text) return coreFoundationUnknownErr;
  CFOwned<CFMutableDictionaryRef> answer = CFDictionaryCreateMutable(
      kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  if (!answer) return coreFoundationUnknownErr;
  CFDictionarySetValue(answer, CFSTR("CRUninstallLog"), text);
  *response = std::move(answer);
  if (error != 0) return error;
  return ok ? 0 : kHelperErrFailed;
}
