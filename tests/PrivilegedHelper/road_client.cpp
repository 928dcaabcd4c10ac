// The uninstaller's side of one helper-tool run, for the end-to-end tests:
//   privsec-road-client TOOL [admin] [report] [descriptors] [run]
// Prints "result=N", "error=N" (the response's error number) and the
// response's values, one "key=value" a line; exits 0 when result is 0.

#include "PrivSec.h"
#include "Posix.h"

#include <CoreFoundation/CFNumber.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Prints numbers and strings only. An absent value, another type, or a string that does not fit
// the buffer as UTF-8 with its terminator gives no line at all, so a missing key in the output can
// mean any of these.
void Print(const char* key, CFTypeRef value) {
  if (value == nullptr) return;
  if (CFGetTypeID(value) == CFNumberGetTypeID()) {
    long long number = 0;
    CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberLongLongType, &number);
    std::printf("%s=%lld\n", key, number);
  } else if (CFGetTypeID(value) == CFStringGetTypeID()) {
    char text[8192];
    if (CFStringGetCString(static_cast<CFStringRef>(value), text, sizeof text, kCFStringEncodingUTF8))
      std::printf("%s=%s\n", key, text);
  }
}

}  // namespace

// Exit code 2 means the run never got as far as the tool: no path given, or SIGPIPE or
// authorization setup failed. Exit code 1 means the request was made and gave a nonzero result.
int main(int argc, char** argv) {
  if (argc < 2) return 2;
  if (PosixIgnoreSIGPIPE() != 0) return 2;
  CFOwned<CFMutableDictionaryRef> request =
      CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  // The words may come in any order, and one that matches nothing is passed over without a
  // message.
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "admin") == 0) CFDictionarySetValue(request, CFSTR("AcquireAdmin"), kCFBooleanTrue);
    if (std::strcmp(argv[i], "report") == 0) CFDictionarySetValue(request, CFSTR("Report"), kCFBooleanTrue);
    if (std::strcmp(argv[i], "descriptors") == 0) {
      CFStringRef contents[] = {CFSTR("alpha"), CFSTR("beta")};
      CFOwned<CFArrayRef> array =
          CFArrayCreate(nullptr, reinterpret_cast<const CFTypeRef*>(contents), 2, &kCFTypeArrayCallBacks);
      CFDictionarySetValue(request, CFSTR("Descriptors"), array);
    }
    if (std::strcmp(argv[i], "run") == 0) {
      CFStringRef command[] = {CFSTR("/usr/bin/id"), CFSTR("-u")};
      CFOwned<CFArrayRef> array =
          CFArrayCreate(nullptr, reinterpret_cast<const CFTypeRef*>(command), 2, &kCFTypeArrayCallBacks);
      CFDictionarySetValue(request, CFSTR("Run"), array);
    }
  }
  AuthorizationRef authorization = nullptr;
  if (AuthorizationCreate(nullptr, nullptr, kAuthorizationFlagDefaults, &authorization) != 0) return 2;
  // The final false marks the path as a file, not a directory.
  CFOwned<CFURLRef> tool = CFURLCreateFromFileSystemRepresentation(
      nullptr, reinterpret_cast<const UInt8*>(argv[1]), static_cast<CFIndex>(std::strlen(argv[1])), false);
  CFOwned<CFDictionaryRef> response;
  const int result = PrivSecExecuteRequestInHelperTool(tool, authorization, request, &response);
  std::fprintf(stderr, "\n");
  std::printf("result=%d\n", result);
  // A failed run may leave no response, and then "result=N" is all that is printed.
  if (response) {
    std::printf("error=%d\n", PrivSecGetErrorFromResponse(response));
    for (const char* key : {"AdminStatus", "RealUID", "EffectiveUID", "RunOutput"}) {
      CFOwned<CFStringRef> name = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
      Print(key, CFDictionaryGetValue(response, name));
    }
    // The value is borrowed from the response, so it is not released here and is used only while
    // the response lives.
    CFTypeRef descriptors = CFDictionaryGetValue(response, kPrivSecFDs);
    if (descriptors != nullptr) {
      const auto array = static_cast<CFArrayRef>(descriptors);
      for (CFIndex i = 0; i < CFArrayGetCount(array); ++i) {
        int fd = -1;
        CFNumberGetValue(static_cast<CFNumberRef>(CFArrayGetValueAtIndex(array, i)), kCFNumberIntType, &fd);
        char buffer[64] = {};
        // Reading at offset 0 works even if the writer left the shared file offset at the end. The
        // zeroed buffer and the byte held back keep the text terminated, so at most 63 bytes are
        // shown.
        const ssize_t n = pread(fd, buffer, sizeof buffer - 1, 0);
        std::printf("descriptor%ld=%s\n", static_cast<long>(i), n > 0 ? buffer : "");
      }
      // The array holds only descriptor numbers, and releasing it would leave the descriptors
      // open. They are closed after the loop because the loop still reads from them.
      PrivSecCloseDescriptorArray(array);
    }
  }
  AuthorizationFree(authorization, kAuthorizationFlagDestroyRights);
  return result == 0 ? 0 : 1;
}
