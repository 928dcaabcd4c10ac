// Prints what the program's main bundle says about itself, for the bundle
// tests: "<identifier>|<bundle path>|<resource path or ->".
#include <CoreFoundation/CoreFoundation.h>

#include <cstdio>

int main() {
  CFBundleRef bundle = CFBundleGetMainBundle();
  char identifier[256] = "(none)";
  if (CFStringRef id = CFBundleGetIdentifier(bundle))
    if (!CFStringGetCString(id, identifier, sizeof identifier, kCFStringEncodingUTF8)) return 2;
  char path[4096] = "";
  CFOwned<CFURLRef> url = CFBundleCopyBundleURL(bundle);
  if (!CFURLGetFileSystemRepresentation(url, true, reinterpret_cast<UInt8*>(path), sizeof path)) return 2;
  char resource[4096] = "-";
  CFOwned<CFURLRef> about = CFBundleCopyResourceURL(bundle, CFSTR("about"), CFSTR("html"), nullptr);
  if (about && !CFURLGetFileSystemRepresentation(about, true, reinterpret_cast<UInt8*>(resource), sizeof resource))
    return 2;
  std::printf("%s|%s|%s\n", identifier, path, resource);
  return 0;
}
