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
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

// The name a user knows a step by: the program's file name.
std::string StepName(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The account that asked for the uninstall. A set-user-ID run keeps it as
// the real user id; the self-repair copy runs as root throughout, and then
// the account is the owner of the per-user folder the tool was placed in.
uid_t InvokingAccount() {
  if (getuid() != 0) return getuid();
  char* self = nullptr;
  if (GetPathToSelf(&self) != 0) return 0;
  std::string folder = self;
  std::free(self);
  const std::string::size_type slash = folder.rfind('/');
  if (slash == std::string::npos || slash == 0) return 0;
  folder.resize(slash);
  struct stat info;
  return stat(folder.c_str(), &info) == 0 ? info.st_uid : 0;
}

// Runs one program and appends its output and, in plain words, how it ended
// to the log. Returns whether it exited with status 0.
bool RunStep(const std::string& path, const std::vector<std::string>& environment, std::string* log) {
  std::string output;
  int status = 0;
  const RunToolBounds bounds;
  RunToolEnding ending;
  const int error = RunToolAsRoot(path, {}, &output, &status, environment, bounds, &ending);
  log->append(output);
  if (!output.empty() && output.back() != '\n') log->push_back('\n');
  const std::string name = StepName(path);
  char line[1200];
  if (ending.outputAbandoned) {
    std::snprintf(line, sizeof line,
                  "%s has ended, but something it started still held its output; anything it printed later is not "
                  "in this log.\n",
                  name.c_str());
    log->append(line);
  }
  if (ending.killedAfterBound) {
    std::snprintf(line, sizeof line, "%s did not finish within %d minutes and was stopped.\n", name.c_str(),
                  bounds.wholeMilliseconds / 60000);
    log->append(line);
  }
  if (error != 0) {
    std::snprintf(line, sizeof line, "%s could not be started: %s.\n", name.c_str(), std::strerror(error));
  } else if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    std::snprintf(line, sizeof line, "%s is done.\n", name.c_str());
  } else if (WIFEXITED(status)) {
    std::snprintf(line, sizeof line, "%s stopped with an error (exit status %d); see the lines above.\n", name.c_str(),
                  WEXITSTATUS(status));
  } else {
    std::snprintf(line, sizeof line, "%s was stopped by signal %d (%s).\n", name.c_str(), WTERMSIG(status),
                  strsignal(WTERMSIG(status)));
  }
  log->append(line);
  return error == 0 && !ending.killedAfterBound && WIFEXITED(status) && WEXITSTATUS(status) == 0;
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
  // The removal script waits only for this account's programs before it
  // removes the uninstaller itself.
  const std::vector<std::string> environment = {"ORLET_INVOKING_UID=" + std::to_string(InvokingAccount())};
  std::string log;
  bool ok = RunStep(command, environment, &log);
  for (CFStringRef key : {CFSTR("PruneMIDI"), CFSTR("PruneLoginItem")}) {
    if (!CFDictionaryContainsKey(request, key)) continue;
    const std::string tool = ProgramPath(request, key);
    if (tool.empty()) {
      log.append(CFEqual(key, CFSTR("PruneMIDI"))
                     ? "The tool that removes the MIDI set-up is missing, so the MIDI set-up was not removed.\n"
                     : "The tool that removes the login items is missing, so they were not removed.\n");
      ok = false;
      continue;
    }
    ok = RunStep(tool, {}, &log) && ok;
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
