// Foundation stand-in: bundles and their localized strings, over the Core
// Foundation bundles (Contents/Info.plist, Contents/MacOS/,
// Contents/Resources/<language>.lproj/).
//
// Localized strings come from Resources/<language>.lproj/<table>.strings in
// the platform's strings format. The bundle's language is the first of the
// user's languages (LANGUAGE, LC_ALL, LC_MESSAGES, LANG, then English) for
// which it has a <language>.lproj folder; "en" also finds English.lproj. A
// table is read once, on first use. A table that cannot be read or parsed is
// reported once on standard error and counts as empty.
//
// Threading: a bundle is used from one thread at a time (the main thread for
// the GUIs).
#pragma once

#include <CoreFoundation/CFBundle.h>
#include <Foundation/NSObject.h>
#include <Foundation/NSString.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

class NSBundle : public NSObject {
 public:
  // The running program's bundle; lives as long as the process.
  static std::shared_ptr<NSBundle> mainBundle();
  // Null when the path is not a bundle folder.
  static std::shared_ptr<NSBundle> bundleWithPath(const NSString& path);

  explicit NSBundle(CFOwned<CFBundleRef> bundle);
  ~NSBundle() override;

  NSString bundlePath() const;
  NSString bundleIdentifier() const;   // nil without one
  NSString resourcePath() const;       // Contents/Resources (nil for a bare program)
  // Resources/<name>.<type> or a localized copy (see CFBundleCopyResourceURL);
  // an empty or nil type means name carries its own extension. Nil when absent.
  NSString pathForResource(const NSString& name, const NSString& type) const;
  // Contents/MacOS/<name>; nil when absent.
  NSString pathForAuxiliaryExecutable(const NSString& name) const;
  // Contents/MacOS/<CFBundleExecutable>; nil when absent.
  NSString executablePath() const;
  // A borrowed Info.plist value, null when absent.
  CFTypeRef objectForInfoDictionaryKey(const NSString& key) const;
  NSString stringForInfoDictionaryKey(const NSString& key) const;  // nil unless a string

  // The text for `key` in `table` (nil or empty: "Localizable") of the
  // bundle's language. A missing key gives `value` when it is not empty, else
  // the key itself. A text whose format conversions differ from those of the
  // built-in text (the development language's, CFBundleDevelopmentRegion or
  // "en", else a non-empty `value`) gives the built-in text instead, reported
  // once on standard error, so formatting it with the built-in text's
  // arguments is always safe.
  NSString localizedStringForKey(const NSString& key, const NSString& value,
                                 const NSString& table) const;
  // The .lproj language that localizedStringForKey uses ("de", "en", ...);
  // empty when the bundle has none.
  std::string localization() const;

  // Loads the executable (a shared library) so that its classes register
  // themselves; true when it is loaded (also when it was already). The
  // library stays loaded for the life of the process. On failure `error`
  // (when given) says why.
  bool load(std::string* error = nullptr);
  bool isLoaded() const { return fLoadedHandle != nullptr; }
  // NSPrincipalClass of the Info.plist, nil when absent.
  NSString principalClassName() const;
  // Loads the executable and returns the registered class that NSPrincipalClass
  // names; null when the bundle cannot be loaded or names no registered class.
  Class principalClass();

  CFBundleRef CFBundle() const { return fBundle.get(); }

 private:
  const std::map<std::string, std::string>& table(const std::string& name) const;
  const std::map<std::string, std::string>& tableIn(const std::string& language, const std::string& name) const;
  std::string developmentLocalization() const;
  // The text a translation of `key` must match: nil when there is none.
  NSString builtInString(const NSString& key, const NSString& value, const std::string& tableName) const;

  CFOwned<CFBundleRef> fBundle;
  void* fLoadedHandle = nullptr;
  mutable std::optional<std::string> fLocalization;
  mutable std::map<std::string, std::map<std::string, std::string>> fTables;  // by "language/table"
  mutable std::set<std::string> fReportedFormats;
};

// NSLocalizedString(key, comment): the main bundle's default table.
NSString NSLocalizedString(const NSString& key, const char* comment);
