// NSBundle over CFBundle, with localized string tables and loading of a
// bundle's shared library.
#include <Foundation/NSBundle.h>

#include <Base/UniqueFD.h>
#include <StringsFile/StringsFile.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

namespace {

// Looks up a bundle's files, localized strings and loadable code on top of CFBundle. Paths start
// from the bundle URL, resourcePath() builds on that, and localization() picks one language folder
// there, which pathForResource() and the string tables then use. A string lookup goes from
// localizedStringForKey() through table() to tableIn(), which reads and parses a .strings file
// once and keeps the result. The chosen language, the parsed tables and the library handle are all
// kept in the bundle object, so later changes to the environment or to files already read have no
// effect on it.
std::string PathOfURL(CFURLRef url) {
  if (url == nullptr) return {};
  CFOwned<CFStringRef> path = CFURLCopyFileSystemPath(url, kCFURLPOSIXPathStyle);
  return NSString(path.get()).UTF8String();
}

// stat follows symbolic links, so a link to a folder counts as a folder. An empty path, which is
// what a failed lookup gives, makes stat fail and so gives false.
bool IsDirectory(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool IsRegularFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Reads a whole file of at most `limit` bytes; false when it is larger or
// cannot be read.
bool ReadSmallFile(const std::string& path, size_t limit, std::vector<unsigned char>& out,
                   std::string& error) {
  const base::UniqueFD fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    error = "cannot open";
    return false;
  }
  out.clear();
  unsigned char buffer[8192];
  bool ok = true;
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      // A signal that interrupts the read is not a failure: the same read is tried again.
      if (errno == EINTR) continue;
      error = "cannot read";
      ok = false;
      break;
    }
    if (got == 0) break;
    // Checked before the bytes are added, so `out` never grows past the limit. With a limit of
    // 10000, reads of 8192 and 1808 bytes pass, and one more byte fails.
    if (out.size() + static_cast<size_t>(got) > limit) {
      error = "larger than " + std::to_string(limit) + " bytes";
      ok = false;
      break;
    }
    out.insert(out.end(), buffer, buffer + got);
  }
  return ok;
}

}  // namespace

// CFBundleGetMainBundle lends its reference, so it is retained here. The static is set up once,
// and every caller shares the same object with its cached language and tables.
std::shared_ptr<NSBundle> NSBundle::mainBundle() {
  static const std::shared_ptr<NSBundle> main =
      std::make_shared<NSBundle>(CFOwned<CFBundleRef>::retain(CFBundleGetMainBundle()));
  return main;
}

std::shared_ptr<NSBundle> NSBundle::bundleWithPath(const NSString& path) {
  if (path.isNil() || !IsDirectory(path.UTF8String())) return nullptr;
  // The last argument says that the path is a folder, which the check above has established.
  CFOwned<CFURLRef> url = CFURLCreateWithFileSystemPath(kCFAllocatorDefault, path.CFString(),
                                                        kCFURLPOSIXPathStyle, true);
  if (!url) return nullptr;
  CFOwned<CFBundleRef> bundle = CFBundleCreate(kCFAllocatorDefault, url);
  if (!bundle) return nullptr;
  return std::make_shared<NSBundle>(std::move(bundle));
}

NSBundle::NSBundle(CFOwned<CFBundleRef> bundle) : fBundle(std::move(bundle)) {}

// A loaded library stays loaded: its classes are in the registry and its
// code may still be on the stack of whoever asked.
NSBundle::~NSBundle() = default;

NSString NSBundle::bundlePath() const {
  CFOwned<CFURLRef> url = CFBundleCopyBundleURL(fBundle.get());
  return NSString(PathOfURL(url.get()));
}

NSString NSBundle::bundleIdentifier() const { return NSString(CFBundleGetIdentifier(fBundle.get())); }

// A bundle with a Contents folder keeps its resources in Contents/Resources; for any other layout
// the bundle folder itself is the answer. The Resources folder is not checked, so the path may
// name something that does not exist.
NSString NSBundle::resourcePath() const {
  const std::string root = bundlePath().UTF8String();
  if (IsDirectory(root + "/Contents")) return NSString(root + "/Contents/Resources");
  return NSString(root);
}

NSString NSBundle::pathForResource(const NSString& name, const NSString& type) const {
  if (name.isNil()) return NSString();
  // The bundle's own language first, then what is shared by every language.
  const std::string language = localization();
  if (!language.empty()) {
    std::string file = name.UTF8String();
    if (!type.isNil() && type.length() > 0) file += "." + type.UTF8String();
    // For example, the name "Main" with type "nib" under the language "fr" gives
    // <resources>/fr.lproj/Main.nib.
    const std::string localized = resourcePath().UTF8String() + "/" + language + ".lproj/" + file;
    // A name with a slash skips this shortcut and is left to CFBundle, as is a resource that is a
    // folder rather than a regular file.
    if (file.find('/') == std::string::npos && IsRegularFile(localized)) return NSString(localized);
  }
  CFOwned<CFURLRef> url = CFBundleCopyResourceURL(
      fBundle.get(), name.CFString(), type.isNil() ? nullptr : type.CFString(), nullptr);
  if (!url) return NSString();
  return NSString(PathOfURL(url.get()));
}

NSString NSBundle::pathForAuxiliaryExecutable(const NSString& name) const {
  if (name.isNil()) return NSString();
  CFOwned<CFURLRef> url = CFBundleCopyAuxiliaryExecutableURL(fBundle.get(), name.CFString());
  if (!url) return NSString();
  return NSString(PathOfURL(url.get()));
}

// Nil when the Info dictionary has no CFBundleExecutable string or no such executable is found;
// load() reports both as a missing executable.
NSString NSBundle::executablePath() const {
  NSString name = stringForInfoDictionaryKey("CFBundleExecutable");
  return name.isNil() ? NSString() : pathForAuxiliaryExecutable(name);
}

// The result is borrowed from the bundle's Info dictionary: a caller that keeps it must retain it.
CFTypeRef NSBundle::objectForInfoDictionaryKey(const NSString& key) const {
  if (key.isNil()) return nullptr;
  return CFBundleGetValueForInfoDictionaryKey(fBundle.get(), key.CFString());
}

NSString NSBundle::stringForInfoDictionaryKey(const NSString& key) const {
  CFTypeRef value = objectForInfoDictionaryKey(key);
  // An Info dictionary value may be a number, an array or another type, so the type is checked
  // before the cast below.
  if (value == nullptr || CFGetTypeID(value) != CFStringGetTypeID()) return NSString();
  return NSString(static_cast<CFStringRef>(value));
}

// Takes the first preferred language that has an .lproj folder; an empty result means that none
// has. The empty result is cached too, so the folders are searched only once.
std::string NSBundle::localization() const {
  if (fLocalization) return *fLocalization;
  const std::string resources = resourcePath().UTF8String();
  std::string chosen;
  for (const std::string& language : PreferredLanguagesFromEnvironment()) {
    if (IsDirectory(resources + "/" + language + ".lproj")) {
      chosen = language;
      break;
    }
    // The folder may carry the older name "English". It is tried only after en.lproj, and the
    // folder's own name is returned because callers build paths from it.
    if (language == "en" && IsDirectory(resources + "/English.lproj")) {
      chosen = "English";
      break;
    }
  }
  fLocalization = chosen;
  return chosen;
}

const std::map<std::string, std::string>& NSBundle::table(const std::string& name) const {
  return tableIn(localization(), name);
}

// The returned reference points into the cache, and a table that is missing or unusable comes back
// empty.
const std::map<std::string, std::string>& NSBundle::tableIn(const std::string& language,
                                                            const std::string& name) const {
  const std::string cacheKey = language + "/" + name;
  auto found = fTables.find(cacheKey);
  if (found != fTables.end()) return found->second;
  // The empty table enters the cache before any file is read. A missing or broken file is
  // therefore tried, and reported, only once.
  std::map<std::string, std::string>& table = fTables[cacheKey];
  // Both names must be a single path component, so that the path below stays within one .lproj
  // folder of this bundle.
  if (language.empty() || language.find('/') != std::string::npos || name.find('/') != std::string::npos)
    return table;
  const std::string path =
      resourcePath().UTF8String() + "/" + language + ".lproj/" + name + ".strings";
  if (!IsRegularFile(path)) return table;
  std::vector<unsigned char> bytes;
  std::string error;
  // The parser runs only if the read succeeded. It may have filled part of the table before
  // failing, so the table is emptied below rather than used half complete.
  if (!ReadSmallFile(path, kStringsFileMaxSize, bytes, error) ||
      !ParseStringsFile(bytes.data(), bytes.size(), table, error)) {
    std::fprintf(stderr, "NSBundle: string table %s is not usable: %s\n", path.c_str(), error.c_str());
    table.clear();
  }
  return table;
}

// The text found in the current language is returned only if its format conversions match those of
// the built-in text. With no translation, a non-empty `value` is returned, else the key itself.
NSString NSBundle::localizedStringForKey(const NSString& key, const NSString& value,
                                         const NSString& tableName) const {
  if (key.isNil()) return value.isNil() || value.length() == 0 ? NSString("") : value;
  const std::string name =
      tableName.isNil() || tableName.length() == 0 ? "Localizable" : tableName.UTF8String();
  const auto& strings = table(name);
  auto found = strings.find(key.UTF8String());
  if (found == strings.end()) return !value.isNil() && value.length() > 0 ? value : key;
  const NSString text(found->second);
  // The caller formats the text with the arguments its built-in text takes:
  // a translation whose conversions differ would have them read as something
  // else (a number as a C string), so the built-in text is used instead.
  const NSString builtIn = builtInString(key, value, name);
  // A nil built-in text leaves nothing to compare with, so the translation is accepted as it is.
  if (builtIn.isNil() || CFStringStandInFormatsTakeSameArguments(text.CFString(), builtIn.CFString())) return text;
  // insert() reports true only for a new entry, so each key of a table is reported once however
  // often it is looked up.
  if (fReportedFormats.insert(name + "\n" + key.UTF8String()).second)
    std::fprintf(stderr,
                 "NSBundle: %s/%s.lproj/%s.strings: \"%s\" takes other arguments than \"%s\"; using that instead\n",
                 resourcePath().UTF8String().c_str(), localization().c_str(), name.c_str(),
                 text.UTF8String().c_str(), builtIn.UTF8String().c_str());
  return builtIn;
}

// The language the bundle was written in, "en" when the Info dictionary names none. Like
// localization(), it answers "English" when only that folder exists, so the result can be used as
// a folder name.
std::string NSBundle::developmentLocalization() const {
  const NSString region = stringForInfoDictionaryKey("CFBundleDevelopmentRegion");
  const std::string language = region.isNil() || region.length() == 0 ? "en" : region.UTF8String();
  const std::string resources = resourcePath().UTF8String();
  if (language == "en" && !IsDirectory(resources + "/en.lproj") && IsDirectory(resources + "/English.lproj"))
    return "English";
  return language;
}

// Prefers the development language's table, then a non-empty `value`, and is nil when neither has
// the text.
NSString NSBundle::builtInString(const NSString& key, const NSString& value, const std::string& tableName) const {
  const std::string development = developmentLocalization();
  const std::string language = localization();
  // "en" and "English" are the same language under two folder names. When the current language is
  // the development one, its table is itself the built-in text and need not be consulted again.
  if (language != development && !(development == "en" && language == "English") &&
      !(development == "English" && language == "en")) {
    const auto& strings = tableIn(development, tableName);
    auto found = strings.find(key.UTF8String());
    if (found != strings.end()) return NSString(found->second);
  }
  if (!value.isNil() && value.length() > 0) return value;
  return NSString();  // the table is the built-in text, or nothing says what it should be
}

// Further calls return true at once after a success, while a failed load leaves the handle null
// and is tried again on the next call. `error` may be null.
bool NSBundle::load(std::string* error) {
  if (fLoadedHandle != nullptr) return true;
  const NSString path = executablePath();
  if (path.isNil()) {
    if (error != nullptr) *error = "the bundle has no executable";
    return false;
  }
  // RTLD_NOW: a library that misses a symbol fails here, not later in a call.
  fLoadedHandle = ::dlopen(path.UTF8String().c_str(), RTLD_NOW | RTLD_LOCAL);
  if (fLoadedHandle == nullptr) {
    if (error != nullptr) {
      const char* reason = ::dlerror();
      *error = reason != nullptr ? reason : "cannot load the executable";
    }
    return false;
  }
  return true;
}

NSString NSBundle::principalClassName() const { return stringForInfoDictionaryKey("NSPrincipalClass"); }

Class NSBundle::principalClass() {
  const NSString name = principalClassName();
  // The library is loaded before the lookup, so that classes it registers while loading can be
  // found by name.
  if (name.isNil() || !load()) return nullptr;
  return NSClassFromString(name.UTF8String());
}

// Uses the main bundle's "Localizable" table. No default text is passed, so a missing translation
// gives back the key.
NSString NSLocalizedString(const NSString& key, const char* /*comment*/) {
  return NSBundle::mainBundle()->localizedStringForKey(key, NSString(), NSString());
}
