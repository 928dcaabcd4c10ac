// Carbon stand-in: file-system references.
//
// On this platform an FSRef names an existing file or folder by its absolute
// path. It is made only for objects that exist (FSPathMakeRef), as on the
// platform, and stays a plain value the caller may copy.
#pragma once

#include <MacTypes.h>

inline constexpr UInt32 kFSRefPathCapacity = 1024;

struct FSRef {
  char path[kFSRefPathCapacity];  // absolute, NUL-terminated
};

// fnfErr when nothing exists at the path, paramErr for a null or relative
// path or one that does not fit.
OSStatus FSPathMakeRef(const UInt8* path, FSRef* ref, Boolean* isDirectory);
// Writes the path and a NUL; paramErr when it does not fit in maxPathSize bytes.
OSStatus FSRefMakePath(const FSRef* ref, UInt8* path, UInt32 maxPathSize);
