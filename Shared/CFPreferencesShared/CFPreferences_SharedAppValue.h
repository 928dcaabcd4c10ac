// Preferences that every account shares: one XML property-list file per
// application identifier, at
//   <shared folder>/<user preferences folder relative to the user's top-level folder>/<identifier>.plist
// which is /var/lib/orlet/Preferences/<identifier>.plist on this platform, so
// the boot-time service and the pane of any user meet at one file.
//
// The location is formed once and kept for the process; it is formed anew
// when the identifier, ORLET_ROOT, HOME, XDG_CONFIG_HOME or the account
// changes, or when the shared folder or the user's preferences folder (which
// the folder lookups make) is found gone, so a kept location is never a stale one. The file is
// read anew by every call, and each set is a whole-file read-modify-write
// (the last writer wins). A save never leaves a torn file: the new content goes to
// a fresh file in the same folder that is renamed over the old one. A missing,
// unreadable, unparsable or oversized file, or one whose root is not a
// dictionary, reads as a dictionary without keys.
//
// kCFPreferencesCurrentApplication stands for the main bundle's identifier.
// Nothing is logged; failures are a null or false result.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

// The key's value, or null (no key, no file, location not formed).
CFOwned<CFPropertyListRef> CFPreferences_CopySharedAppValue(CFStringRef key, CFStringRef applicationID);
// Sets the key to value, or removes it when value is null; true when the
// file was written (with deferred writes: when the content was handed over
// and no earlier deferred write of the file had failed unreported).
Boolean CFPreferences_SetSharedAppValue(CFStringRef key, CFPropertyListRef value,
                                        CFStringRef applicationID);
// The whole dictionary, mutable down to its leaves; an empty one when the
// file holds no dictionary; null only when the location can't be formed.
CFOwned<CFMutableDictionaryRef> CFPreferences_CopySharedPrefsDictionary(CFStringRef applicationID);
// Writes dictionary as the file's whole content; false (and nothing
// written) without a dictionary.
Boolean CFPreferences_SetSharedPrefsDictionary(CFDictionaryRef dictionary, CFStringRef applicationID);

// Deferred writes, for a process whose thread must not wait on the disk
// (the settings pane: its slider actions save on the main thread). While
// they are on, a save hands the file's new content to a writer thread and
// returns at once; the newest content of the file is written, flushed and
// renamed into place right after, and until then this process reads the
// file as that content, so each set still builds on the one before. What
// waits is written before the process exits normally; a killed process
// loses only what waited, never the file. Turning them off waits for the
// writes.
void CFPreferences_DeferSharedWrites(Boolean defer);
// Waits until every deferred write is in place: 0, or the error of a
// deferred write that no save has reported yet.
SInt32 CFPreferences_SynchronizeSharedWrites();
