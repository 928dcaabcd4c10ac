// Bundles: a folder `Name.ext/` with Contents/Info.plist, Contents/MacOS/ and
// Contents/Resources/; the main bundle is found from the running program.

#include "CFURLInternal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

// Models a program or resource folder as a Bundle object and finds files inside it. The
// constructor records whether the folder has a Contents subfolder, which decides where resources
// and executables are looked up, and may load the Info.plist dictionary. The main bundle is worked
// out once from the running program's path, while other bundles are made from a URL. The copy
// functions return null when the wanted file does not exist, so a URL they give named something
// present at the time of the call.
CF_CONSTANT_STRING(kCFBundleIdentifierKey, "CFBundleIdentifier");
CF_CONSTANT_STRING(kCFBundleVersionKey, "CFBundleVersion");
CF_CONSTANT_STRING(kCFBundleExecutableKey, "CFBundleExecutable");

namespace {

bool IsDirectory(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool IsRegularFile(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

class Bundle final : public __CFBundle {
 public:
  // path is absolute and normalized; withInfo says whether to read
  // Contents/Info.plist (a bare program's folder has none of its own).
  Bundle(std::string path, bool withInfo) : fPath(std::move(path)) {
    fHasContents = IsDirectory(fPath + "/Contents");
    if (withInfo) LoadInfo();
  }
  CFTypeID CFInternalTypeID() const override { return cf::kTypeIDBundle; }
  void CFInternalDescribe(std::string& out, int) const override {
    // The path as a URL: its bytes need not be UTF-8.
    out += "CFBundle <";
    // Builds a temporary URL object on the stack just for its text; it is not reference counted
    // through CFRelease.
    out += cf::URL(fPath, true).URLString();
    out += ">";
    if (Identifier() != nullptr) {
      out += " (";
      out += cf::StringUTF8(Identifier());
      out += ")";
    }
  }

  CFStringRef Identifier() const {
    if (!fInfo) return nullptr;
    CFTypeRef value = CFDictionaryGetValue(fInfo, kCFBundleIdentifierKey);
    // The value comes from a file and may be of another type, so a non-string identifier is
    // reported as none instead of being cast.
    return value != nullptr && CFGetTypeID(value) == CFStringGetTypeID() ? static_cast<CFStringRef>(value) : nullptr;
  }
  // Where resources and auxiliary programs live: inside Contents/ for a
  // bundle folder, the folder itself for a flat one.
  std::string ResourcesPath() const { return fHasContents ? fPath + "/Contents/Resources" : fPath; }
  std::string ExecutablesPath() const { return fHasContents ? fPath + "/Contents/MacOS" : fPath; }

  std::string fPath;
  bool fHasContents = false;
  // Null when the bundle was made without reading its info, or when the file was missing,
  // unreadable or not a dictionary. The getters test for this.
  CFOwned<CFDictionaryRef> fInfo;

 private:
  // Each failure just returns and leaves fInfo null, so a bundle with a missing or malformed
  // property list still works for finding files.
  void LoadInfo() {
    std::string infoPath = fPath + "/Contents/Info.plist";
    if (!IsRegularFile(infoPath)) return;
    CFOwned<CFURLRef> url = cf::URLCreate(infoPath, false);
    CFOwned<CFDataRef> data;
    if (!url || !CFURLCreateDataAndPropertiesFromResource(nullptr, url, &data, nullptr, nullptr, nullptr)) return;
    CFOwned<CFPropertyListRef> plist = CFPropertyListCreateFromXMLData(nullptr, data, kCFPropertyListImmutable, nullptr);
    // The parsed root can be any property list type, hence the check before the cast. The retain
    // gives fInfo its own reference, because plist drops its one on return.
    if (plist && CFGetTypeID(plist) == CFDictionaryGetTypeID())
      fInfo = CFOwned<CFDictionaryRef>::retain(static_cast<CFDictionaryRef>(plist.get()));
  }
};

const Bundle* AsBundle(CFBundleRef bundle) {
  CF_ASSERT_TYPE(bundle, cf::kTypeIDBundle);
  return static_cast<const Bundle*>(bundle);
}

// Gives the program's path, or an empty string if the link cannot be read.
std::string ExecutablePath() {
  std::string path(256, '\0');
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
    if (n < 0) return {};
    // readlink adds no terminator and cuts silently, so a completely filled buffer may hold a
    // partial path. A 300-byte path fills the first 256, the buffer doubles to 512, and the second
    // try returns 300.
    if (static_cast<size_t>(n) < path.size()) {
      path.resize(static_cast<size_t>(n));
      return path;
    }
    path.resize(path.size() * 2);
  }
}

// For /Apps/Foo.app/Contents/MacOS/Foo the folder is /Apps/Foo.app/Contents/MacOS, the candidate
// /Apps/Foo.app and the name Foo.app, so with an Info.plist present the candidate becomes the
// bundle. In other layouts the program's own folder is used, without info.
const Bundle* MakeMainBundle() {
  std::string exe = ExecutablePath();
  size_t slash = exe.rfind('/');
  if (exe.empty() || slash == std::string::npos) {
    // Without /proc the program's folder is unknown: a bundle without an
    // identifier at the working directory stands in.
    CFOwned<CFURLRef> cwd = cf::URLCreate(".", true);
    return new Bundle(cwd ? cf::URLPath(cwd) : std::string("/"), false);
  }
  // A program directly under the root has its slash at 0, where substr would give an empty folder.
  std::string folder = slash == 0 ? std::string("/") : exe.substr(0, slash);
  static constexpr std::string_view kMacOS = "/Contents/MacOS";
  if (folder.size() > kMacOS.size() && folder.ends_with(kMacOS)) {
    std::string candidate = folder.substr(0, folder.size() - kMacOS.size());
    std::string name = candidate.substr(candidate.rfind('/') + 1);
    size_t dot = name.rfind('.');
    // Needs text on both sides of the dot: Foo.app passes, while .app and Foo. do not.
    bool hasExtension = dot != std::string::npos && dot > 0 && dot + 1 < name.size();
    if (hasExtension && IsRegularFile(candidate + "/Contents/Info.plist")) return new Bundle(candidate, true);
  }
  return new Bundle(folder, false);
}

// Asks the file system whether the path exists and whether it is a directory, so the URL carries
// the right kind.
CFOwned<CFURLRef> ExistingURL(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return nullptr;
  return cf::URLCreate(path, S_ISDIR(info.st_mode));
}

}  // namespace

CFTypeID CFBundleGetTypeID() { return cf::kTypeIDBundle; }

CFBundleRef CFBundleGetMainBundle() {
  // A function-local static is initialised once even if several threads make the first call
  // together. Callers receive a borrowed pointer.
  static const Bundle* const mainBundle = [] {
    const Bundle* bundle = MakeMainBundle();
    CFRetain(bundle);  // held for the life of the process
    return bundle;
  }();
  return mainBundle;
}

// Only the folder itself must exist. One without an Info.plist still gives a bundle, whose
// identifier and info dictionary are null.
CFOwned<CFBundleRef> CFBundleCreate(CFAllocatorRef, CFURLRef bundleURL) {
  const std::string& path = cf::URLPath(bundleURL);
  if (!IsDirectory(path)) return nullptr;
  return CFOwned<CFBundleRef>::adopt(new Bundle(path, true));
}

CFStringRef CFBundleGetIdentifier(CFBundleRef bundle) { return AsBundle(bundle)->Identifier(); }

CFDictionaryRef CFBundleGetInfoDictionary(CFBundleRef bundle) { return AsBundle(bundle)->fInfo.get(); }

CFTypeRef CFBundleGetValueForInfoDictionaryKey(CFBundleRef bundle, CFStringRef key) {
  const Bundle* b = AsBundle(bundle);
  CF_ASSERT(key != nullptr);
  return b->fInfo ? CFDictionaryGetValue(b->fInfo, key) : nullptr;
}

CFOwned<CFURLRef> CFBundleCopyBundleURL(CFBundleRef bundle) { return cf::URLCreate(AsBundle(bundle)->fPath, true); }

// Builds one relative path and tries it in each place in turn. Name icon, type .png and subfolder
// img give img/icon.png, looked for directly under the resources folder, then as
// Base.lproj/img/icon.png and so on; the first that exists wins.
CFOwned<CFURLRef> CFBundleCopyResourceURL(CFBundleRef bundle, CFStringRef resourceName, CFStringRef resourceType,
                                          CFStringRef subDirName) {
  const Bundle* b = AsBundle(bundle);
  CF_ASSERT(resourceName != nullptr);
  std::string_view name = cf::StringUTF8(resourceName);
  // Without this, an empty name and no type would match the resources folder itself.
  if (name.empty()) return nullptr;
  std::string relative;
  if (subDirName != nullptr && !cf::StringUTF8(subDirName).empty()) {
    relative += cf::StringUTF8(subDirName);
    relative += '/';
  }
  relative += name;
  if (resourceType != nullptr) {
    std::string_view type = cf::StringUTF8(resourceType);
    // Accepts the type with or without its dot, so png and .png give the same file name.
    if (type.starts_with('.')) type.remove_prefix(1);
    if (!type.empty()) {
      relative += '.';
      relative += type;
    }
  }
  // Resources shared by every language first, then the development
  // language's localized folders (the stand-in has no language preference).
  static const char* const kPlaces[] = {"", "Base.lproj/", "en.lproj/", "English.lproj/"};
  const std::string resources = b->ResourcesPath() + "/";
  for (const char* place : kPlaces)
    if (CFOwned<CFURLRef> url = ExistingURL(resources + place + relative)) return url;
  return nullptr;
}

CFOwned<CFURLRef> CFBundleCopyAuxiliaryExecutableURL(CFBundleRef bundle, CFStringRef executableName) {
  const Bundle* b = AsBundle(bundle);
  CF_ASSERT(executableName != nullptr);
  std::string_view name = cf::StringUTF8(executableName);
  if (name.empty()) return nullptr;
  std::string path = b->ExecutablesPath() + "/" + std::string(name);
  // A directory of that name also yields null, unlike in the resource lookup, where directories
  // count as found.
  if (!IsRegularFile(path)) return nullptr;
  return cf::URLCreate(path, false);
}
