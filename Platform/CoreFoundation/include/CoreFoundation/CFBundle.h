// Core Foundation stand-in: bundles.
//
// A bundle is a folder `Name.app` (or `Name.prefPane`, ...) holding
// `Contents/Info.plist`, `Contents/MacOS/<executable>` and
// `Contents/Resources/`. A program that runs from `Contents/MacOS/` of such a
// folder has it as its main bundle; a bare program has a main bundle without
// an identifier or info dictionary, at the program's folder.
//
// CFBundleCreate takes any existing folder: one without Contents/ is a flat
// bundle whose resources and programs lie in the folder itself.
#pragma once

#include <CoreFoundation/CFBase.h>
#include <CoreFoundation/CFDictionary.h>
#include <CoreFoundation/CFString.h>
#include <CoreFoundation/CFURL.h>

struct __CFBundle : __CFType {
 protected:
  __CFBundle() = default;
};
typedef const __CFBundle* CFBundleRef;

extern const CFStringRef kCFBundleIdentifierKey;          // "CFBundleIdentifier"
extern const CFStringRef kCFBundleVersionKey;             // "CFBundleVersion"
extern const CFStringRef kCFBundleExecutableKey;          // "CFBundleExecutable"

CFTypeID CFBundleGetTypeID();

// The bundle of the running program (found from /proc/self/exe); never null.
CFBundleRef CFBundleGetMainBundle();
// Null when the folder is not a bundle.
CFOwned<CFBundleRef> CFBundleCreate(CFAllocatorRef alloc, CFURLRef bundleURL);
// Borrowed; null when the bundle has no identifier.
CFStringRef CFBundleGetIdentifier(CFBundleRef bundle);
// Borrowed; null without an Info.plist.
CFDictionaryRef CFBundleGetInfoDictionary(CFBundleRef bundle);
CFTypeRef CFBundleGetValueForInfoDictionaryKey(CFBundleRef bundle, CFStringRef key);
CFOwned<CFURLRef> CFBundleCopyBundleURL(CFBundleRef bundle);
// Contents/Resources/<name>.<type> (subDirName below Resources when given),
// else the same below Base.lproj/, en.lproj/ or English.lproj/ of Resources,
// in that order; null when no such file exists. resourceType may be null or
// empty when name carries its own extension.
CFOwned<CFURLRef> CFBundleCopyResourceURL(CFBundleRef bundle, CFStringRef resourceName,
                                          CFStringRef resourceType, CFStringRef subDirName);
// Contents/MacOS/<executableName>; null when no such file exists.
CFOwned<CFURLRef> CFBundleCopyAuxiliaryExecutableURL(CFBundleRef bundle, CFStringRef executableName);
