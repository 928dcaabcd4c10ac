// Sets one integer in the shared preferences of an application, as whatever
// account runs it: set-tool <application id> <key> <integer>, where an
// application id of "-" stands for the current application. Exit 0 when the
// file was written.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "CFPreferences_SharedAppValue.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <application id> <key> <integer>\n", argv[0]);
    return 2;
  }
  CFOwned<CFStringRef> app = std::string_view(argv[1]) == "-"
                                 ? CFOwned<CFStringRef>::retain(kCFPreferencesCurrentApplication)
                                 : CFStringCreateWithCString(kCFAllocatorDefault, argv[1], kCFStringEncodingUTF8);
  CFOwned<CFStringRef> key = CFStringCreateWithCString(kCFAllocatorDefault, argv[2], kCFStringEncodingUTF8);
  const long long value = std::strtoll(argv[3], nullptr, 10);
  CFOwned<CFNumberRef> number = CFNumberCreate(kCFAllocatorDefault, kCFNumberLongLongType, &value);
  if (!app || !key || !number) return 2;
  return CFPreferences_SetSharedAppValue(key, number.get(), app) ? 0 : 1;
}
