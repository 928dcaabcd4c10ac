// A stand-in helper tool for client tests: it plays the tool's side of the
// exchange the way PRIVSEC_FAKE_MODE says, then exits with PRIVSEC_FAKE_EXIT.
//   answer   read the form and request, answer with two descriptors
//   kill     read the request, then die by SIGKILL
//   silent   read nothing, write nothing

#include "PrivSec.h"
#include "Posix.h"

#include <CoreFoundation/CFNumber.h>

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

int main() {
  const char* mode = std::getenv("PRIVSEC_FAKE_MODE");
  const char* exitText = std::getenv("PRIVSEC_FAKE_EXIT");
  const int exitCode = exitText != nullptr ? std::atoi(exitText) : 0;
  if (mode == nullptr || std::strcmp(mode, "silent") == 0) return exitCode;
  if (PosixIgnoreSIGPIPE() != 0) return 99;
  char form[32];
  if (PosixRead(0, form, sizeof form, nullptr) != 0) return 98;
  CFOwned<CFDictionaryRef> request;
  if (CopyDictionaryFromDescriptor(0, &request) != 0) return 97;
  if (std::strcmp(mode, "kill") == 0) raise(SIGKILL);

  CFOwned<CFMutableArrayRef> descriptors = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
  for (const char* content : {"first", "second"}) {
    int fd = memfd_create("fake", MFD_CLOEXEC);
    if (fd < 0 || write(fd, content, std::strlen(content)) < 0) return 96;
    CFOwned<CFNumberRef> number = CFNumberCreate(nullptr, kCFNumberIntType, &fd);
    CFArrayAppendValue(descriptors, number);
  }
  CFOwned<CFMutableDictionaryRef> response =
      CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  CFDictionarySetValue(response, kPrivSecFDs, descriptors);
  int zero = 0;
  CFOwned<CFNumberRef> number = CFNumberCreate(nullptr, kCFNumberIntType, &zero);
  CFDictionarySetValue(response, kPrivSecErrorNumber, number);
  if (WriteDictionaryAndDescriptors(response, 1) != 0) return 95;
  return exitCode;
}
