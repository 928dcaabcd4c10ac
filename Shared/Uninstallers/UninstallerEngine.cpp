// The uninstall engine (see UninstallerEngine.h). The removal itself is
// decided by the scripts and tools in the application bundle and by the
// helper tool; the engine only places the tool, passes their paths and
// collects what they report.

#include "UninstallerEngine.h"

#include "PrivSec.h"

#include <Carbon/CarbonEvents.h>
#include <Carbon/Files.h>
#include <Carbon/Folders.h>
#include <Carbon/Processes.h>
#include <CoreFoundation/CFBundle.h>
#include <CoreFoundation/CFDictionary.h>
#include <CoreFoundation/CFString.h>
#include <CoreFoundation/CFURL.h>
#include <Foundation/NSBundle.h>
#include <Foundation/NSData.h>
#include <Foundation/NSFileManager.h>
#include <Foundation/NSTask.h>
#include <Security/Authorization.h>

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace {

// One line per failure the engine notices; `checkPoint` names the step.
void LogError(long error, int checkPoint, const char* function) {
  std::fprintf(stderr, "Uninstaller error:%ld (%lX) line:%d file:%s function:%s\n", error,
               static_cast<unsigned long>(error), checkPoint, __FILE__, function);
}

NSString PathnameForResource(const NSString& name) {
  return NSBundle::mainBundle()->pathForResource(name, NSString(""));
}

NSString PathnameForExternalExecutable(const NSString& name) {
  return NSBundle::mainBundle()->pathForAuxiliaryExecutable(name);
}

OSStatus HappyProcessEventHandler(EventHandlerCallRef handlerCallRef, EventRef event, void* userData);

EventHandlerUPP GetHappyProcessEventHandlerUPP() {
  // Made once, on first use, and kept for the life of the process.
  static const EventHandlerUPP handler = NewEventHandlerUPP(HappyProcessEventHandler);
  return handler;
}

// Examines one process: when its bundle is the authentication agent's, sets
// *found and makes it the front process.
OSStatus BringProcessForwardIfItIsSecurityAgent(const ProcessSerialNumber* psn, Boolean* found) {
  *found = false;
  OSStatus error = noErr;
  FSRef location;
  error = GetProcessBundleLocation(psn, &location);
  if (error != noErr) {
    LogError(error, 46, __func__);
  } else {
    CFOwned<CFURLRef> url;
    UInt8 path[kFSRefPathCapacity];
    if (FSRefMakePath(&location, path, sizeof path) == noErr)
      url = CFURLCreateFromFileSystemRepresentation(kCFAllocatorDefault, path,
                                                    static_cast<CFIndex>(std::char_traits<char>::length(
                                                        reinterpret_cast<const char*>(path))),
                                                    true);
    if (!url) {
      error = coreFoundationUnknownErr;
      LogError(error, 54, __func__);
    } else {
      CFOwned<CFBundleRef> bundle = CFBundleCreate(kCFAllocatorDefault, url);
      if (!bundle) {
        error = coreFoundationUnknownErr;
        LogError(error, 64, __func__);
      } else {
        CFTypeRef identifier = CFBundleGetValueForInfoDictionaryKey(bundle, kCFBundleIdentifierKey);
        if (identifier != nullptr && CFGetTypeID(identifier) == CFStringGetTypeID() &&
            CFStringCompare(static_cast<CFStringRef>(identifier), CFSTR("com.apple.securityagent"), 0) ==
                kCFCompareEqualTo) {
          *found = true;
          error = SetFrontProcess(psn);
          if (error != noErr) LogError(error, 86, __func__);
        }
      }
    }
  }
  std::fprintf(stderr, "found SecurityAgent:%d error:%ld (0x%X)\n", *found ? 1 : 0, static_cast<long>(error),
               static_cast<unsigned>(error));
  return error;
}

OSStatus HappyProcessEventHandler(EventHandlerCallRef, EventRef event, void*) {
  ProcessSerialNumber psn = {0, kNoProcess};
  const OSStatus error = GetEventParameter(event, kEventParamProcessID, typeProcessSerialNumber, nullptr,
                                           sizeof psn, nullptr, &psn);
  if (error != noErr) {
    LogError(error, 168, __func__);
  } else {
    Boolean found = false;
    BringProcessForwardIfItIsSecurityAgent(&psn, &found);
    if (found) QuitApplicationEventLoop();
  }
  return noErr;  // the launch counts as handled
}

// What the engine and its watcher thread share: the watcher's event loop,
// through which the engine ends the watch once the request is over, and
// whether the watcher has ended (its loop is gone with it then).
struct WatcherControl {
  std::mutex mutex;
  std::condition_variable started;
  bool running = false;
  bool ended = false;
  EventLoopRef loop = nullptr;
};

void WatchForAgent();

// The watcher thread: brings the authentication agent forward once it runs,
// whether it runs already or starts later, until the engine ends the watch.
void* UninstallerTask(void* argument) {
  auto* control = static_cast<WatcherControl*>(argument);
  {
    std::lock_guard lock(control->mutex);
    control->loop = GetCurrentEventLoop();
    control->running = true;
  }
  control->started.notify_one();
  WatchForAgent();
  std::lock_guard lock(control->mutex);
  control->ended = true;
  return nullptr;
}

// Ends the watch: a quit posted to the watcher's event loop ends it whether
// it runs already or is about to start; then the thread is joined, so that
// nothing of it outlives the uninstall (or the application's handler tables
// at exit).
void EndWatcher(pthread_t watcher, WatcherControl& control) {
  {
    std::lock_guard lock(control.mutex);
    if (!control.ended && control.loop != nullptr) QuitEventLoop(control.loop);
  }
  pthread_join(watcher, nullptr);
}

void WatchForAgent() {
  std::fprintf(stderr, "waiting for SecurityAgent to exist\n");
  const EventTypeSpec launched = {kEventClassApplication, kEventAppLaunched};
  OSStatus error = InstallEventHandler(GetApplicationEventTarget(), GetHappyProcessEventHandlerUPP(), 1, &launched,
                                       nullptr, nullptr);
  if (error != noErr) {
    LogError(error, 188, "UninstallerTask");
    return;
  }
  ProcessSerialNumber psn = {0, kNoProcess};
  Boolean found = false;
  for (;;) {
    error = GetNextProcess(&psn);
    if (error != noErr) break;
    error = BringProcessForwardIfItIsSecurityAgent(&psn, &found);
    if (error != noErr || found) break;
  }
  if (found) return;
  if (error == procNotFound) {
    // Not running yet: wait for its launch; the handler ends the loop.
    RunApplicationEventLoop();
  } else {
    LogError(error, 200, "UninstallerTask");
  }
}

// The bytes as text: UTF-8, with each byte that is not part of valid UTF-8
// shown as U+FFFD, so that a script's stray byte does not cost the log.
NSString TextFromBytes(const NSData& data) {
  const std::uint8_t* bytes = data.bytes();
  const size_t length = data.length();
  std::string text;
  text.reserve(length);
  size_t i = 0;
  while (i < length) {
    const std::uint8_t lead = bytes[i];
    size_t size = lead < 0x80 ? 1 : (lead >= 0xC2 && lead <= 0xDF) ? 2 : (lead >= 0xE0 && lead <= 0xEF) ? 3
                                    : (lead >= 0xF0 && lead <= 0xF4) ? 4 : 0;
    bool valid = size != 0 && i + size <= length;
    for (size_t k = 1; valid && k < size; ++k) valid = (bytes[i + k] & 0xC0) == 0x80;
    if (valid && size >= 3) {
      const std::uint8_t second = bytes[i + 1];
      if (lead == 0xE0 && second < 0xA0) valid = false;                   // overlong
      if (lead == 0xED && second >= 0xA0) valid = false;                  // surrogate
      if (lead == 0xF0 && second < 0x90) valid = false;                   // overlong
      if (lead == 0xF4 && second >= 0x90) valid = false;                  // beyond U+10FFFF
    }
    if (valid) {
      text.append(reinterpret_cast<const char*>(bytes + i), size);
      i += size;
    } else {
      text.append("\xEF\xBF\xBD");
      ++i;
    }
  }
  return NSString(text);
}

// Why a script that could not be started did not start, in plain words.
std::string WhyNotStarted(const std::string& script) {
  struct stat info;
  if (stat(script.c_str(), &info) != 0) return "it is missing";
  if (access(script.c_str(), X_OK) != 0) return "it is not executable";
  // A script starts through the interpreter its first line names.
  std::FILE* file = std::fopen(script.c_str(), "r");
  if (file != nullptr) {
    char line[512] = {};
    const bool read = std::fgets(line, sizeof line, file) != nullptr;
    std::fclose(file);
    if (read && line[0] == '#' && line[1] == '!') {
      std::string interpreter = line + 2;
      const size_t start = interpreter.find_first_not_of(" \t");
      interpreter = start == std::string::npos ? std::string() : interpreter.substr(start);
      interpreter = interpreter.substr(0, interpreter.find_first_of(" \t\r\n"));
      if (!interpreter.empty() && access(interpreter.c_str(), X_OK) != 0)
        return "its interpreter " + interpreter + " is missing or cannot be run";
    }
  }
  return "the system refused to run it";
}

// Runs the per-user script and returns what it wrote on standard output and
// standard error; its exit status does not matter. A script that cannot be
// started says so in the log: the uninstall still counts as done, but the
// user must learn that the files in the home folder stayed.
NSString RunPerUserScript(const NSString& script, const NSString& pruneMIDIPath) {
  const std::string path = script.UTF8String();
  const auto notStarted = [&](const std::string& why) {
    return NSString("The part of the removal that runs as you (" + path + ") could not be started: " + why +
                    ". What it removes from your home folder is still there.\n");
  };
  NSTask task;
  task.setLaunchPath(script);
  std::vector<NSString> arguments;
  if (pruneMIDIPath) arguments.push_back(pruneMIDIPath);
  task.setArguments(std::move(arguments));
  std::shared_ptr<NSPipe> pipe = NSPipe::pipe();
  if (!pipe) return notStarted("no pipe for its output could be made");
  task.setStandardOutput(pipe);
  task.setStandardError(pipe);
  if (!task.launch()) return notStarted(WhyNotStarted(path));
  const NSData output = pipe->fileHandleForReading()->readDataToEndOfFile();
  task.waitUntilExit();
  return TextFromBytes(output);
}

// Deletes the installed tool copy and, when it is left empty, its folder.
void RemoveHelperToolCopy(CFURLRef toolURL) {
  UInt8 path[kFSRefPathCapacity];
  if (!CFURLGetFileSystemRepresentation(toolURL, true, path, sizeof path)) return;
  FSRef tool;
  if (FSPathMakeRef(path, &tool, nullptr) == noErr) FSDeleteObject(&tool);
  std::string folder(reinterpret_cast<const char*>(path));
  const size_t slash = folder.rfind('/');
  if (slash == std::string::npos || slash == 0) return;
  folder.resize(slash);
  NSFileManager* files = NSFileManager::defaultManager();
  const std::optional<std::vector<NSString>> contents = files->directoryContentsAtPath(NSString(folder));
  if (contents && contents->empty()) files->removeFileAtPath(NSString(folder), nullptr);
}

}  // namespace

extern "C" OSStatus UninstallerEngine(NSString* uninstallLog, Boolean pruneMIDIDevices) {
  OSStatus error = noErr;
  AuthorizationRef authorization = nullptr;
  CFOwned<CFURLRef> toolURL;
  CFOwned<CFDictionaryRef> response;
  NSString log;

  error = AuthorizationCreate(nullptr, nullptr, kAuthorizationFlagDefaults, &authorization);
  if (error != noErr) LogError(error, 287, __func__);

  if (error == noErr) {
    CFBundleRef bundle = NSBundle::mainBundle()->CFBundle();
    error = PrivSecCopyHelperToolURLFromBundle(bundle, CFSTR("UninstallerHelper"), kApplicationSupportFolderType,
                                               CFSTR("Corvane"), CFSTR("UninstallerHelper"), &toolURL);
    if (error != noErr) LogError(error, 296, __func__);
    if (error == kHelperErrFolderUnsuitable) {
      // That volume ignores ownership or set-user-ID: the temporary-items
      // folder is the fallback.
      error = PrivSecCopyHelperToolURLFromBundle(bundle, CFSTR("UninstallerHelper"), kTemporaryFolderType,
                                                 CFSTR("Corvane"), CFSTR("UninstallerHelper"), &toolURL);
      if (error != noErr) LogError(error, 312, __func__);
    }
  }

  NSString commandPath;
  if (error == noErr) {
    commandPath = PathnameForResource("uninstall.ss");
    if (!commandPath) {
      error = coreFoundationUnknownErr;
      LogError(error, 324, __func__);
    }
  }

  CFOwned<CFMutableDictionaryRef> request;
  NSString pruneMIDIPath;
  if (error == noErr) {
    request = CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
                                        &kCFTypeDictionaryValueCallBacks);
    if (!request) {
      error = coreFoundationUnknownErr;
      LogError(error, 344, __func__);
    } else {
      CFDictionarySetValue(request, CFSTR("CommandPath"), commandPath.CFString());
      if (pruneMIDIDevices) {
        pruneMIDIPath = PathnameForExternalExecutable("PruneMIDI");
        if (pruneMIDIPath) CFDictionarySetValue(request, CFSTR("PruneMIDI"), pruneMIDIPath.CFString());
      }
      const NSString pruneLoginItemPath = PathnameForExternalExecutable("PruneLoginItem");
      if (pruneLoginItemPath) CFDictionarySetValue(request, CFSTR("PruneLoginItem"), pruneLoginItemPath.CFString());
    }
  }

  // The watcher ends once the agent is in front, or when the request is
  // over: the agent's dialog belongs to the request.
  WatcherControl watcherControl;
  pthread_t watcher;
  bool watching = false;
  if (error == noErr) {
    error = pthread_create(&watcher, nullptr, UninstallerTask, &watcherControl);
    watching = error == 0;
  }
  if (watching) {
    std::unique_lock lock(watcherControl.mutex);
    watcherControl.started.wait(lock, [&] { return watcherControl.running; });
  }

  if (error == noErr) {
    error = PrivSecExecuteRequestInHelperTool(toolURL, authorization, request, &response);
    if (error != noErr) LogError(error, 353, __func__);
  }
  if (watching) EndWatcher(watcher, watcherControl);

  // The helper's own account of a failed removal: shown after the failure
  // text, so that the user learns why.
  NSString helperLog;
  if (error == noErr) {
    error = PrivSecGetErrorFromResponse(response);
    if (error != noErr) {
      LogError(error, 367, __func__);
      CFTypeRef text = CFDictionaryGetValue(response, CFSTR("CRUninstallLog"));
      if (text != nullptr && CFGetTypeID(text) == CFStringGetTypeID())
        helperLog = NSString(static_cast<CFStringRef>(text));
    }
  }

  if (error == noErr) {
    // A response of success always carries the log; should one not, the
    // uninstall still succeeded and its log is empty.
    CFTypeRef text = CFDictionaryGetValue(response, CFSTR("CRUninstallLog"));
    log = text != nullptr && CFGetTypeID(text) == CFStringGetTypeID() ? NSString(static_cast<CFStringRef>(text))
                                                                        : NSString("");
    const NSString script = PathnameForResource("usr_uninstall.ss");
    if (script) log = log.stringByAppendingString(RunPerUserScript(script, pruneMIDIPath));
  }

  if (toolURL) RemoveHelperToolCopy(toolURL);
  response.reset();
  if (authorization != nullptr) {
    const OSStatus freed = AuthorizationFree(authorization, kAuthorizationFlagDestroyRights);
    if (freed != noErr) {
      LogError(freed, 447, __func__);
      if (error == noErr) error = freed;
    }
  }

  if (log.isNil()) {
    log = NSString::stringWithFormat(NSString("Uninstaller failed with error %d (0x%08x)"), static_cast<int>(error),
                                     static_cast<unsigned>(error));
    if (helperLog && helperLog.length() > 0)
      log = log.stringByAppendingString(NSString("\n")).stringByAppendingString(helperLog);
  }
  *uninstallLog = log;
  return error;
}
