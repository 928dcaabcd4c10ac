// A command procedure for a test build of the helper tool: it answers with
// the request it received instead of removing anything, so the engine's
// request can be checked exactly. "CRUninstallLog" holds one "KEY=VALUE"
// line for each of the engine's keys present, in the engine's order, then
// "keys=N" with the number of entries of the whole request. When the removal
// script that "CommandPath" names holds the line "no log", the answer is a
// success without "CRUninstallLog".

#include "PrivSec.h"

#include <CoreFoundation/CFString.h>

#include <fstream>
#include <sstream>
#include <string>

long UninstallerHelperCommand(AuthorizationRef, CFDictionaryRef request, CFOwned<CFDictionaryRef>* response) {
  std::string log;
  for (const char* key : {"CommandPath", "PruneMIDI", "PruneLoginItem"}) {
    CFOwned<CFStringRef> name = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
    CFTypeRef value = CFDictionaryGetValue(request, name);
    if (value == nullptr) continue;
    char text[2048] = "(not a string)";
    if (CFGetTypeID(value) == CFStringGetTypeID())
      CFStringGetCString(static_cast<CFStringRef>(value), text, sizeof text, kCFStringEncodingUTF8);
    log += std::string(key) + "=" + text + "\n";
  }
  log += "keys=" + std::to_string(CFDictionaryGetCount(request)) + "\n";
  CFOwned<CFMutableDictionaryRef> answer = CFDictionaryCreateMutable(
      nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  char script[2048] = {};
  CFTypeRef command = CFDictionaryGetValue(request, CFSTR("CommandPath"));
  if (command != nullptr && CFGetTypeID(command) == CFStringGetTypeID() &&
      CFStringGetCString(static_cast<CFStringRef>(command), script, sizeof script, kCFStringEncodingUTF8)) {
    std::stringstream text;
    text << std::ifstream(script).rdbuf();
    if (("\n" + text.str()).find("\nno log\n") != std::string::npos) {
      *response = std::move(answer);
      return 0;
    }
  }
  CFOwned<CFStringRef> text = CFStringCreateWithCString(nullptr, log.c_str(), kCFStringEncodingUTF8);
  CFDictionarySetValue(answer, CFSTR("CRUninstallLog"), text);
  *response = std::move(answer);
  return 0;
}
