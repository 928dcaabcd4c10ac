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
// kSharedPrefsMaxFileSize bytes holding a valid property list.
CFOwned<CFPropertyListRef> CFProperty_CreateFromXMLFile(CFURLRef fileURL,
                                                        CFOptionFlags mutabilityOption);
