// The module's own steps, declared for its tests and benchmarks only.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

// Files larger than this read as absent.
inline constexpr CFIndex kSharedPrefsMaxFileSize = 1024 * 1024;

// The file's location as a file URL, or null.
CFOwned<CFURLRef> CFPreferences_CopySharedCFURLRef(CFStringRef applicationID);
// 0 on success; an errno value, or coreFoundationUnknownErr when the path or
// the XML could not be had.
SInt32 CFProperty_SaveToXMLFile(CFPropertyListRef propertyList, CFURLRef fileURL);
// The file's property list, or null when it is not a regular file of at most
// kSharedPrefsMaxFileSize bytes holding a valid property list. An immutable
// read reuses the last parse while the file is the same version (device,
// inode, size and change time to the nanosecond, the change time lying
// before the tick in which that parse began); a mutable one always parses.
CFOwned<CFPropertyListRef> CFProperty_CreateFromXMLFile(CFURLRef fileURL,
                                                        CFOptionFlags mutabilityOption);
